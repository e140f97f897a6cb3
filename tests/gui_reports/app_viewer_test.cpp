// The main window's use of the report viewer: created once on the first file, with the file's
// folder as output folder, modal over the main window; shown again on demand.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/app/app.h"
#include "gui/reports/app_raprot.h"
#include "photometry/report_tables.h"
#include "shell_fixture.h"

namespace station::test {
namespace {

class app_viewer_test : public shell_test {};

TEST_F(app_viewer_test, created_once_modal_and_shown_again) {
    make_installation(demo_add_file);
    auto app = start_app();
    app->show_report_viewer();  // never opened: nothing to show
    EXPECT_EQ(app->report_viewer, nullptr);
    app->open_report_viewer(QString::fromStdString((tmp / "notes.txt").string()));
    EXPECT_EQ(app->report_viewer, nullptr);

    const auto file = tmp / "run1" / "lamp.ies";
    write_text(file, ies_text(steps(0, 345, 15), steps(0, 90, 5), [](double, double g) { return 500 + g; }, true));
    app->open_report_viewer(QString::fromStdString(file.string()));
    ASSERT_NE(app->report_viewer, nullptr);
    gui::app_raprot* v = app->report_viewer;
    EXPECT_EQ(v->parentWidget(), app.get());
    EXPECT_EQ(v->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(v->isVisible());
    ASSERT_TRUE(v->wait_idle());
    EXPECT_EQ(v->last_status(), "Success!");
    EXPECT_EQ(v->output_folder(), file.parent_path());
    EXPECT_TRUE(std::filesystem::is_directory(local_root / "Tarvik_IES_Visualizer" / "files" / "libs" / "pliki_ies_raport"));

    // Closing hides it; it is reused and shown again.
    // The LID and moving-head panels take the shell's road to the same viewer.
    v->close();
    EXPECT_FALSE(v->isVisible());
    ASSERT_TRUE(app->shell.show_report_viewer);
    ASSERT_TRUE(app->shell.open_report_viewer);
    app->shell.show_report_viewer();
    EXPECT_TRUE(v->isVisible());
    const auto other = tmp / "run2" / "lamp.ies";
    write_text(other, ies_text(steps(0, 180, 90), steps(0, 90, 10), [](double, double) { return 100; }));
    app->shell.open_report_viewer(other);
    EXPECT_EQ(app->report_viewer, v);
    ASSERT_TRUE(v->wait_idle());
    EXPECT_EQ(v->output_folder(), other.parent_path());
    v->wait_pictures();
}

}  // namespace
}  // namespace station::test
