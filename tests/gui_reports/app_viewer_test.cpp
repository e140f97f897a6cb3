// The main window's use of the report viewer: created once on the first file, with the file's
// folder as output folder, modal over the main window; shown again on demand.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/app/app.h"
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "common/fernet.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/rapot_color.h"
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

// "Generate Report" of the File and Measure panels: the measurement goes to the colour report
// window through "measurement.sepctr"; without one the status line says so.
TEST_F(app_viewer_test, generate_report_buttons_open_the_colour_report) {
    make_installation(demo_add_file);
    auto app = start_app();
    auto* file_button = app->left_panel("File")->findChild<QPushButton*>("generate_report_button");
    auto* measure_button =
        app->measure_sub_panel(QStringLiteral("-- Measurements --"))->findChild<QPushButton*>("measure_report_button");
    ASSERT_NE(file_button, nullptr);
    ASSERT_NE(measure_button, nullptr);
    file_button->click();
    EXPECT_TRUE(app->log_label->text().endsWith("No measurement to make Report.")) << app->log_label->text().toStdString();
    EXPECT_EQ(app->colour_report, nullptr);

    const auto files_dir = app->main_path / "files";
    const auto key = fernet::generate_key();
    write_text(files_dir / "libs" / "measurement_file.key", fernet::key_text(key));
    for (int nm = 380; nm <= 780; ++nm) {
        app->measured_wavelenght.push_back(nm);
        // A smooth warm spectrum.
        app->measured_values.push_back(0.2 + (nm - 380) / 400.0);
    }
    file_button->click();
    ASSERT_NE(app->colour_report, nullptr);
    gui::rapot_color* w = app->colour_report;
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), app.get());
    EXPECT_TRUE(std::filesystem::exists(files_dir / "measurement.sepctr"));
    EXPECT_TRUE(w->status_text().isEmpty()) << w->status_text().toStdString();
    QString cct;
    for (int r = 0; r < w->table()->rowCount(); ++r)
        if (w->table()->item(r, 2)->text() == "CCT") cct = w->table()->item(r, 3)->text();
    EXPECT_NE(cct, "-");
    EXPECT_FALSE(cct.isEmpty());

    // Closed, then the Measure panel's button: the same window, with the new measurement.
    w->close();
    EXPECT_FALSE(w->isVisible());
    for (auto& v : app->measured_values) v = 1.0;
    measure_button->click();
    EXPECT_EQ(app->colour_report, w);
    EXPECT_TRUE(w->isVisible());
    QString cct2;
    for (int r = 0; r < w->table()->rowCount(); ++r)
        if (w->table()->item(r, 2)->text() == "CCT") cct2 = w->table()->item(r, 3)->text();
    EXPECT_NE(cct2, cct);
}

}  // namespace
}  // namespace station::test
