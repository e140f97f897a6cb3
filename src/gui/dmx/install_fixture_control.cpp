#include "gui/dmx/install_fixture_control.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "dmx/ruchoma_glowa.h"
#include "gui/app/app.h"
#include "gui/dmx/fixture_control.h"
#include "gui/dmx/moving_head_panel.h"

namespace station::gui {

void install_fixture_control(App& app, const std::filesystem::path& calibrated_fixtures_file) {
    if (!app.glowa) {
        glowa_options o;
        o.db_file = calibrated_fixtures_file;
        app.glowa = std::make_shared<ruchoma_glowa>(o);
    }
    QWidget* page = app.findChild<QWidget*>(QStringLiteral("dmx_panel"));
    if (!page || app.fixture_panel) return;
    QWidget* editor_page = app.spectrum_area_page(QStringLiteral("moving_head"));
    auto* panel = new fixture_control(*app.glowa, page, editor_page);
    if (auto* col = qobject_cast<QVBoxLayout*>(page->layout())) col->insertWidget(0, panel);
    app.fixture_panel = panel;
    install_moving_head_panel(app);
}

}  // namespace station::gui
