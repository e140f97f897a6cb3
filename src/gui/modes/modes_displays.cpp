#include "gui/modes/modes_displays.h"

#include <qcustomplot.h>
#include <QHeaderView>
#include <QLayout>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>

#include "gui/app/app.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"

namespace station::gui {

namespace {

// Puts `fresh` where `old` sits in its parent's layout (or at the end of `fallback`), keeping
// the place's stretch. Returns whether `old` was found.
bool take_place(QWidget* old, QWidget* fresh, QLayout* fallback) {
    if (old && old->parentWidget() && old->parentWidget()->layout()) {
        if (QLayoutItem* item = old->parentWidget()->layout()->replaceWidget(old, fresh)) {
            delete item;
            return true;
        }
    }
    if (fallback) fallback->addWidget(fresh);
    return false;
}

QLayout* page_layout(QWidget* page) {
    if (!page) return nullptr;
    if (!page->layout()) new QVBoxLayout(page);
    return page->layout();
}

}  // namespace

main_displays install_main_displays(App& app) {
    main_displays d;

    // The spectrum plot.
    QWidget* page = app.spectrum_area_page(QStringLiteral("spectrum"));
    auto* plot = new spectrum_plot(page);
    QCustomPlot* plain_plot = app.spectrum_plot;
    if (take_place(plain_plot, plot, page_layout(page))) delete plain_plot;
    plot->setObjectName(QStringLiteral("spectrum_plot"));
    app.spectrum_plot = plot->customplot();
    d.views.plot = plot;

    // The wavelength table. A plain one stays, hidden, for App::wavelength_table.
    QWidget* strip = app.wavelength_table ? app.wavelength_table->parentWidget()
                                          : app.findChild<QWidget*>(QStringLiteral("wavelength_frame"));
    auto* wavelengths = new wavelength_table(strip ? strip : &app);
    wavelengths->setObjectName(QStringLiteral("wavelength_view"));
    // The header, the one row and the scroll bar: the strip keeps its height and the plot takes
    // the rest.
    const int h = wavelengths->horizontalHeader()->sizeHint().height() +
                  wavelengths->verticalHeader()->defaultSectionSize() +
                  wavelengths->horizontalScrollBar()->sizeHint().height() + 2 * wavelengths->frameWidth();
    wavelengths->setFixedHeight(std::max(wavelengths->minimumHeight(), h));
    take_place(app.wavelength_table, wavelengths, strip ? page_layout(strip) : nullptr);
    if (app.wavelength_table) app.wavelength_table->hide();
    d.views.wavelengths = wavelengths;

    // The results slot: results table and parameter table in one stack.
    QVBoxLayout* slot = app.results_slot();
    d.results_stack = new QStackedWidget;
    d.results_stack->setObjectName(QStringLiteral("results_stack"));
    auto* results = new results_table(d.results_stack);
    results->setObjectName(QStringLiteral("results_table"));
    results->load_layout(app.main_path / "files" / "libs" / results_layout_file_name);
    auto* parameters = new parameter_table(d.results_stack);
    d.results_stack->addWidget(results);
    d.results_stack->addWidget(parameters);
    QWidget* plain_parameters = app.findChild<QTreeWidget*>(QStringLiteral("parameter_table"));
    if (take_place(plain_parameters, d.results_stack, slot)) delete plain_parameters;
    parameters->setObjectName(QStringLiteral("parameter_table"));
    d.views.results = results;
    d.views.parameters = parameters;

    // The side view: CRI table, diagram, TM-30 graphics.
    if (QWidget* cri_page = app.side_view_page(QStringLiteral("CRI"))) {
        auto* cri = new cri_table(cri_page);
        QWidget* plain_cri = cri_page->findChild<QTreeWidget*>(QStringLiteral("cri_table"));
        if (!plain_cri) plain_cri = app.findChild<QTreeWidget*>(QStringLiteral("cri_table"));
        if (take_place(plain_cri, cri, page_layout(cri_page))) delete plain_cri;
        cri->setObjectName(QStringLiteral("cri_table"));
        d.views.cri = cri;
    }
    if (QWidget* gamut = app.side_view_page(QStringLiteral("Gamut"))) {
        auto* diagram = new chromaticity_diagram(gamut, diagram_look::dark);
        diagram->setObjectName(QStringLiteral("chromaticity_diagram"));
        page_layout(gamut)->addWidget(diagram);
        d.views.diagram = diagram;
    }
    const auto tm30_page = [&](const char* name, auto* graphic) {
        graphic->setObjectName(
            QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('_')).toLower());
        page_layout(app.side_view_page(QString::fromLatin1(name)))->addWidget(graphic);
        return graphic;
    };
    if (app.side_view_page(QStringLiteral("TM30 1")) && app.side_view_page(QStringLiteral("TM30 4"))) {
        d.views.tm30_hue = tm30_page("TM30 1", new TM_30_18_HuePlot(nullptr));
        d.views.tm30_fidelity = tm30_page("TM30 2", new TM_30_18_LocalColorFidelityPlot(nullptr));
        d.views.tm30_hue_shift = tm30_page("TM30 3", new TM_30_18_LocalHueShiftPlot(nullptr));
        d.views.tm30_chroma_shift = tm30_page("TM30 4", new TM_30_18_LocalChromaShiftPlot(nullptr));
    }
    return d;
}

}  // namespace station::gui
