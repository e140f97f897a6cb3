// The goniometer window from the main window: the LID panel's button, one window for the life of
// the main window, closing hides it, refused while a LID measurement runs.
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/app/app.h"
#include "gui/gonio/app_goniometr.h"
#include "shell_fixture.h"

namespace station::test {
namespace {

class gonio_plug_in : public shell_test {};

TEST_F(gonio_plug_in, the_lid_panel_opens_one_window_and_closing_only_hides_it) {
    make_installation(demo_add_file);
    auto app = start_app();
    QWidget* lid = app->custom_sub_panel(QStringLiteral("LID Measurements"));
    ASSERT_NE(lid, nullptr);
    auto* b = lid->findChild<QPushButton*>(QStringLiteral("open_goniometer_button"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QStringLiteral("Control \nGoniometer"));
    EXPECT_EQ(lid->layout()->indexOf(b), 0);  // at the top of the panel

    app->czy_pomiar_bryly = true;
    app->open_goniometr_window();
    EXPECT_TRUE(app->window_goniometr.isNull());
    app->czy_pomiar_bryly = false;

    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_FALSE(app->window_goniometr.isNull());
    auto* w = qobject_cast<gui::App_goniometr*>(app->window_goniometr.data());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(app->goniometer_window_open);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->logs_path.parent_path(), paths.FILES_DIR / "LOGS");

    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(app->goniometer_window_open);
    EXPECT_FALSE(app->window_goniometr.isNull());  // the window and its driver live on
    EXPECT_TRUE(w->goniometr->is_running);

    app->open_goniometr_window();
    EXPECT_EQ(app->window_goniometr.data(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(app->goniometer_window_open);
    // The main window takes the goniometer window and its thread with it.
    QPointer<QWidget> gone(w);
    app.reset();
    EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace station::test
