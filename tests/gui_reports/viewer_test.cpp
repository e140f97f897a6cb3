// The report viewer window offscreen: loading a station colour file and the street light, the
// plane selectors, Lamp Information, the spectrum of the measurement folder, the entries, the
// files it writes (CSV against a hand-written fixture, IES read back, the polar pictures), the
// refused files and the 360 degree join's messages.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "colorimetry/functions.h"
#include "common/fernet.h"
#include "files/container.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/figure_view.h"
#include "gui/reports/mail_frame.h"
#include "gui/reports/viewer_startup.h"
#include "gui/reports/viewer_widgets.h"
#include "photometry/distribution_convert.h"
#include "photometry/ldt_file.h"
#include "photometry/ies.h"
#include "photometry/report_tables.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using namespace station::gui;

const std::filesystem::path data_dir = std::filesystem::path(STATION_TEST_DATA) / "photometry";

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Runs the event loop until `done` holds (false after a generous limit).
template <class F>
bool wait_until(F done, int timeout_ms = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    QApplication::processEvents();
    return true;
}

// A station colour file: C 0 ... 345 every 15, gamma 0 ... 90 every 5, a cosine beam.
std::string station_colour_file() {
    return test::ies_text(test::steps(0, 345, 15), test::steps(0, 90, 5),
                          [](double c, double g) { return 800 * std::cos(g * M_PI / 180) * (1 + 0.1 * std::cos(c * M_PI / 180)); },
                          true);
}

std::string key_file_in(const test::temp_dir& dir) {
    const auto k = fernet::generate_key();
    test::write_text(dir / "file.key", fernet::key_text(k));
    return (dir / "file.key").string();
}

void write_spectrum(const std::filesystem::path& path, const std::string& key_file, double T) {
    auto d = colorimetry::illuminant_D_from_T(T);
    ASSERT_TRUE(d.ok());
    std::vector<double> wl, v;
    for (const auto& r : *d) {
        wl.push_back(r.wavelength);
        v.push_back(r.value);
    }
    auto key = files::read_file_key(key_file);
    ASSERT_TRUE(key.ok());
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(files::seve_file(path, *key, {}, wl, v).ok());
}

struct viewer_fixture : ::testing::Test {
    test::temp_dir dir{"viewer"};
    std::unique_ptr<app_raprot> viewer;

    void SetUp() override {
        viewer_options o;
        o.report_folder = dir / "report";
        o.key_file = key_file_in(dir);
        viewer = std::make_unique<app_raprot>(o);
    }
    void load(const std::filesystem::path& p) {
        viewer->load_ies(q(p));
        ASSERT_TRUE(viewer->wait_idle());
    }
};

TEST_F(viewer_fixture, station_colour_file_fills_every_view) {
    const auto file = dir / "lamp.ies";
    test::write_text(file, station_colour_file());
    // With STATION_GUI_SNAPSHOTS the file is kept there, to open it in the programs.
    if (const QString snaps = qEnvironmentVariable("STATION_GUI_SNAPSHOTS"); !snaps.isEmpty())
        test::write_text(std::filesystem::path(snaps.toStdString()) / "station_colour.ies", station_colour_file());
    load(file);
    ASSERT_EQ(viewer->last_status(), "Success!");
    EXPECT_EQ(viewer->windowTitle(), "LID Visualiser and Report Generator");
    EXPECT_GE(viewer->minimumWidth(), 1150);
    EXPECT_EQ(viewer->tabs()->currentIndex(), 2);
    EXPECT_EQ(viewer->tabs()->tabText(2), "\n  Polar  \n");
    EXPECT_EQ(viewer->tabs()->count(), 10);

    QStringList planes;
    for (int i = 0; i < viewer->polar_plane()->count(); ++i) planes << viewer->polar_plane()->itemText(i);
    QStringList expected{"Select C plane"};
    for (int c = 0; c < 180; c += 15) expected << QString("C%1").arg(c);
    EXPECT_EQ(planes, expected);
    EXPECT_EQ(viewer->polar_plane()->currentText(), "C0");
    EXPECT_EQ(viewer->cartesian_plane()->count(), expected.size());

    ASSERT_EQ(viewer->lamp_info()->field_count(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(viewer->lamp_info()->field(i)->text().isEmpty()) << i;
    EXPECT_EQ(viewer->lamp_info()->field(0)->text(), "Test Lamp");

    // Table: gamma down, C across, with the colour quantities available.
    EXPECT_EQ(viewer->table_model()->rowCount(), 19);
    EXPECT_EQ(viewer->table_model()->columnCount(), 25);
    EXPECT_EQ(viewer->table_model()->headerData(0, Qt::Horizontal).toString(), "\ny [°]");
    EXPECT_EQ(viewer->table_model()->headerData(2, Qt::Horizontal).toString(), "\nC 15");
    EXPECT_TRUE(viewer->table_model()->set_quantity(table_quantity::y));

    EXPECT_TRUE(viewer->polar_view()->has_figure());
    EXPECT_TRUE(viewer->spot_view()->has_figure());
    EXPECT_TRUE(viewer->lid_3d_view()->has_figure());
    EXPECT_TRUE(viewer->values().has_colour);
    EXPECT_GT(viewer->values().flux, 0);
    EXPECT_TRUE(viewer->flux_label()->text().startsWith("Flux: "));
    EXPECT_TRUE(viewer->half_angle_label(0)->text().startsWith("y50_left="));

    // XYZ of a colour file draws the three curves: a new polar figure.
    const int before = viewer->polar_view()->generation();
    viewer->polar_kind()->setCurrentIndex(1);
    EXPECT_GT(viewer->polar_view()->generation(), before);

    // The report folder receives both polar pictures at 300 dpi.
    viewer->wait_pictures();
    const int framed = int(std::lround(viewer->polar_view()->figure().width_in * 300));
    for (auto [name, width] : {std::pair{"plot_polar_2.png", 1200}, {"plot_polar_3.png", framed}}) {
        QImage img(q(dir / "report" / name));
        EXPECT_FALSE(img.isNull()) << name;
        EXPECT_EQ(img.width(), width) << name;
    }
}

TEST_F(viewer_fixture, spectrum_of_the_measurement_folder) {
    const auto file = dir / "m" / "lamp.ies";
    std::filesystem::create_directories(file.parent_path());
    test::write_text(file, station_colour_file());
    const std::string key = (dir / "file.key").string();
    write_spectrum(dir / "m" / "Spectral_distributions" / "a.sepctr", key, 6500);
    write_spectrum(dir / "m" / "Spectral_distributions" / "b.sepctr", key, 3000);
    load(file);
    ASSERT_EQ(viewer->last_status(), "Success!");
    ASSERT_TRUE(viewer->spectrum().has_value());
    // The first in name order: the 6500 K one.
    EXPECT_NEAR(viewer->values().CCT, 6500, 60);
    EXPECT_GT(viewer->values().Ra, 90);
    EXPECT_GT(viewer->values().Rf, 90);
    EXPECT_NEAR(viewer->diagram()->source().x, 0.3135, 0.005);
    EXPECT_EQ(viewer->colour_table()->item(7, 0)->text().section('.', 1).size(), 1);  // CCT to 1 decimal
    {
        const auto r = viewer->report_record();
        ASSERT_TRUE(r.has_spectrum());
        EXPECT_EQ(*r.CCT, std::round(*r.CCT));
        EXPECT_EQ(*r.CCT, viewer->values().CCT);
        EXPECT_EQ(*r.CIE_x, std::round(*r.CIE_x * 10000) / 10000);
        EXPECT_TRUE(r.czy_ies_color);
        EXPECT_EQ(r.ies_file, "lamp.ies");
        EXPECT_EQ(r.lumen_uotput, viewer->values().flux);
    }

    // A spectrum without 380 ... 780 nm at 1 nm is refused and changes nothing.
    auto k = files::read_file_key(key);
    ASSERT_TRUE(k.ok());
    ASSERT_TRUE(files::seve_file(dir / "short.sepctr", *k, {}, {400, 401, 402}, {1, 2, 3}).ok());
    EXPECT_FALSE(viewer->load_spectrum(q(dir / "short.sepctr")));
    EXPECT_FALSE(viewer->load_spectrum(q(dir / "m" / "Spectral_distributions" / "a.txt")));
    EXPECT_NEAR(viewer->values().CCT, 6500, 60);
    // Another key cannot open it either.
    test::write_text(dir / "other.key", fernet::key_text(fernet::generate_key()));
    viewer_options o;
    o.key_file = dir / "other.key";
    app_raprot other(o);
    EXPECT_FALSE(other.load_spectrum(q(dir / "m" / "Spectral_distributions" / "b.sepctr")));
    EXPECT_FALSE(other.spectrum().has_value());

    // A folder without "Spectral_distributions": no colour, marker at (0, 0).
    const auto bare = dir / "n" / "lamp.ies";
    std::filesystem::create_directories(bare.parent_path());
    test::write_text(bare, station_colour_file());
    load(bare);
    ASSERT_EQ(viewer->last_status(), "Success!");
    EXPECT_FALSE(viewer->spectrum().has_value());
    for (double v : {viewer->values().CCT, viewer->values().Ra, viewer->values().Rf, viewer->values().Rg})
        EXPECT_EQ(v, 0);
    EXPECT_FALSE(viewer->report_record().has_spectrum());
    EXPECT_TRUE(viewer->diagram()->source_shown());
    EXPECT_EQ(viewer->diagram()->source().x, 0);
    EXPECT_EQ(viewer->diagram()->source().y, 0);
}

TEST_F(viewer_fixture, street_light_without_colour_rows) {
    load(data_dir / "luxcore_ASA_15M_R2.ies");
    ASSERT_EQ(viewer->last_status(), "Success!");
    EXPECT_NEAR(viewer->values().flux, 9561.0, 0.05);
    EXPECT_EQ(viewer->flux_label()->text(), "Flux: 9561.0 lm");
    EXPECT_FALSE(viewer->values().has_colour);
    // "XYZ [-]" has nothing to draw: the polar figure stays, and so do the table and the 3D view.
    const int polar = viewer->polar_view()->generation(), solid = viewer->lid_3d_view()->generation();
    viewer->polar_kind()->setCurrentIndex(1);
    viewer->lid_3d_kind()->setCurrentIndex(2);
    EXPECT_EQ(viewer->polar_view()->generation(), polar);
    EXPECT_EQ(viewer->lid_3d_view()->generation(), solid);
    EXPECT_FALSE(viewer->table_model()->set_quantity(table_quantity::x));
    EXPECT_EQ(viewer->table_model()->quantity(), table_quantity::intensity);
}

TEST_F(viewer_fixture, plane_entries_take_numbers_within_their_ranges) {
    load(data_dir / "luxcore_ASA_15M_R2.ies");
    ASSERT_TRUE(viewer->loaded().has_value());
    struct entry_case {
        QLineEdit* entry;
        const char* typed;
        const char* shown_after;
        double W, H, Z;
    };
    const entry_case cases[] = {
        {viewer->w_entry(), "0", "4", 4, 3, 5},        {viewer->w_entry(), "101", "4", 4, 3, 5},
        {viewer->w_entry(), "-2", "4", 4, 3, 5},       {viewer->w_entry(), "nan", "4", 4, 3, 5},
        {viewer->w_entry(), "abc", "4", 4, 3, 5},      {viewer->w_entry(), "12,5", "12,5", 12.5, 3, 5},
        {viewer->h_entry(), "100", "100", 12.5, 100, 5}, {viewer->z_entry(), "1000", "5", 12.5, 100, 5},
        {viewer->z_entry(), "999.5", "999.5", 12.5, 100, 999.5},
    };
    for (const auto& c : cases) {
        c.entry->setText(c.typed);
        viewer->apply_plane_entries();
        EXPECT_EQ(c.entry->text(), c.shown_after) << c.typed;
        const auto& calc = viewer->loaded()->calc;
        EXPECT_EQ(calc.plane_W, c.W) << c.typed;
        EXPECT_EQ(calc.plane_H, c.H) << c.typed;
        EXPECT_EQ(calc.plane_distance, c.Z) << c.typed;
    }
    // 12.5 x 100 m: the step follows the larger side.
    EXPECT_DOUBLE_EQ(viewer->loaded()->calc.plane.step, 100.0 / 120);

    viewer->max_diameter_entry()->setText("0");
    viewer->max_distance_entry()->setText("25,5");
    viewer->apply_divergence_entries();
    EXPECT_EQ(viewer->max_diameter_entry()->text(), "20");
    EXPECT_DOUBLE_EQ(viewer->loaded()->divergence.distances.back(), 25.5);
}

TEST_F(viewer_fixture, csv_export_matches_its_fixture) {
    load(data_dir / "viewer_small.ies");
    ASSERT_EQ(viewer->last_status(), "Success!");
    ASSERT_TRUE(viewer->export_csv(q(dir / "out.csv")));
    EXPECT_EQ(test::read_text(dir / "out.csv"), test::read_text(data_dir / "viewer_small_export.csv"));
}

TEST_F(viewer_fixture, saved_ies_reads_back) {
    const auto file = dir / "lamp.ies";
    test::write_text(file, station_colour_file());
    load(file);
    {
        // The electrical rows come from the file's last four information rows.
        const auto r = viewer->report_record();
        EXPECT_EQ(r.parametry_elekrryczne[1].value, "10");
        EXPECT_EQ(r.parametry_elekrryczne[5].value, "1");
    }
    ASSERT_TRUE(viewer->save_ies(q(dir / "saved")));  // ".ies" appended
    auto back = ies::read_file(dir / "saved.ies");
    ASSERT_TRUE(back.ok()) << back.err().what();
    const auto& t = viewer->loaded()->calc.as_read;
    EXPECT_EQ(back->c_angles, t.c_angles);
    EXPECT_EQ(back->gamma_angles, t.gamma_angles);
    ASSERT_EQ(back->candela.size(), t.candela.size());
    ASSERT_EQ(back->y_rows.size(), t.y.size());
    for (std::size_t c = 0; c < t.candela.size(); ++c)
        for (std::size_t g = 0; g < t.gamma_angles.size(); ++g) {
            EXPECT_NEAR(back->candela[c][g], t.candela[c][g], 0.005);
            EXPECT_NEAR(back->y_rows[c][g], t.y[c][g], 0.005);
        }
    // And the viewer opens it again.
    load(dir / "saved.ies");
    EXPECT_EQ(viewer->last_status(), "Success!");

    // Saved as EULUMDAT, it carries the same light and opens again too.
    const double flux = viewer->values().flux;
    ASSERT_TRUE(viewer->save_ies(q(dir / "saved.ldt")));
    const auto ldt = ldt::read_file(dir / "saved.ldt");
    ASSERT_TRUE(ldt.ok()) << ldt.err().what();
    EXPECT_NEAR(photometry::flux(*ldt), flux, flux * 0.002);
    load(dir / "saved.ldt");
    EXPECT_EQ(viewer->last_status(), "Success!");
    EXPECT_NEAR(viewer->values().flux, flux, flux * 0.002);
}

TEST_F(viewer_fixture, bad_files_fail_and_keep_the_previous_table) {
    load(data_dir / "viewer_small.ies");
    ASSERT_EQ(viewer->last_status(), "Success!");
    const std::string head = "IESNA:LM-63-2002\r\n[TEST] bad\r\nTILT=NONE\r\n";
    struct bad_case {
        const char* name;
        std::string text;
    };
    const bad_case cases[] = {
        {"c_out_of_range.ies", head + "1 1000 1 3 2 1 2 0 0 0\r\n1 1 10\r\n0 45 90\r\n0 400\r\n1 1 1\r\n1 1 1\r\n"},
        {"gamma_below_90.ies", head + "1 1000 1 3 1 1 2 0 0 0\r\n1 1 10\r\n0 20 40\r\n0\r\n1 1 1\r\n"},
        {"single_gamma.ies", head + "1 1000 1 1 1 1 2 0 0 0\r\n1 1 10\r\n0\r\n0\r\n1\r\n"},
        {"gamma_not_from_0.ies", head + "1 1000 1 3 1 1 2 0 0 0\r\n1 1 10\r\n10 45 90\r\n0\r\n1 1 1\r\n"},
        {"unsorted_gamma.ies", head + "1 1000 1 3 1 1 2 0 0 0\r\n1 1 10\r\n0 90 45\r\n0\r\n1 1 1\r\n"},
        {"type_a.ies", head + "1 1000 1 3 1 3 2 0 0 0\r\n1 1 10\r\n0 45 90\r\n0\r\n1 1 1\r\n"},
        {"type_b.ies", head + "1 1000 1 3 1 2 2 0 0 0\r\n1 1 10\r\n0 45 90\r\n0\r\n1 1 1\r\n"},
        {"not_a_number.ies", head + "1 1000 1 3 1 1 2 0 0 0\r\n1 1 10\r\n0 45 90\r\n0\r\n1 nan 1\r\n"},
        {"truncated.ies", head + "1 1000 1 3 1 1 2 0 0 0\r\n1 1 10\r\n0 45\r\n"},
    };
    for (const auto& c : cases) {
        test::write_text(dir / c.name, c.text);
        load(dir / c.name);
        EXPECT_EQ(viewer->last_status(), "Failed!") << c.name;
        ASSERT_TRUE(viewer->loaded().has_value());
        EXPECT_EQ(viewer->loaded()->path.filename(), "viewer_small.ies") << c.name;
        EXPECT_EQ(viewer->table_model()->columnCount(), 3) << c.name;
    }
    // A name that is neither .ies nor .ldt is ignored: no worker, no status.
    viewer->load_ies(q(data_dir / "README.md"));
    EXPECT_FALSE(viewer->busy());
    EXPECT_EQ(viewer->last_status(), "Failed!");
}

TEST_F(viewer_fixture, eulumdat_files_open_in_the_same_table) {
    load(data_dir / "ldt" / "isym1_uniform.ldt");
    ASSERT_EQ(viewer->last_status(), "Success!");
    EXPECT_NEAR(viewer->values().flux, 800 * M_PI, 0.1);
    load(data_dir / "ldt" / "isym0_cosine.ldt");
    ASSERT_EQ(viewer->last_status(), "Success!");
    EXPECT_NEAR(viewer->values().flux, 300 * M_PI, 1.0);
}

TEST_F(viewer_fixture, symmetrisation_replaces_the_table) {
    // A beam tilted towards C0: the symmetrised planes C0 and C180 mirror each other.
    const auto file = dir / "tilted.ies";
    test::write_text(file, test::ies_text({0, 90, 180, 270}, test::steps(0, 90, 2.5), [](double c, double g) {
        const double off = c == 0 ? g - 10 : c == 180 ? g + 10 : g;
        return 1000 * std::exp(-off * off / 800);
    }));
    load(file);
    ASSERT_TRUE(viewer->loaded().has_value());
    const report::lid_table before = viewer->loaded()->calc.as_read;
    viewer->symmetrize();
    ASSERT_TRUE(viewer->wait_idle());
    const auto& t = viewer->loaded()->calc.as_read;
    ASSERT_EQ(t.c_angles.size(), 4u);
    // Within 0.1 % of the peak: the resampling leaves small residues in the far tails.
    for (std::size_t g = 0; g < t.gamma_angles.size(); ++g) EXPECT_NEAR(t.candela[0][g], t.candela[2][g], 1.0) << g;
    // The input was far from that.
    EXPECT_GT(std::abs(before.candela[0][4] - before.candela[2][4]), 100);
    EXPECT_EQ(viewer->last_status(), "Success!");
}

TEST_F(viewer_fixture, cancelled_symmetrisation_keeps_the_table) {
    // Many planes at a fine gamma step, so that the worker is still on its first planes when
    // Escape reaches the progress dialog.
    const auto file = dir / "tilted_fine.ies";
    test::write_text(file, test::ies_text(test::steps(0, 350, 10), test::steps(0, 90, 0.5), [](double c, double g) {
        const double off = g - 10 * std::cos(c * M_PI / 180);
        return 1000 * std::exp(-off * off / 800);
    }));
    load(file);
    ASSERT_TRUE(viewer->loaded().has_value());
    const report::lid_table before = viewer->loaded()->calc.as_read;
    const double flux_before = viewer->loaded()->flux.flux;
    const QString status_before = viewer->last_status();
    viewer->symmetrize();
    auto* dialog = viewer->findChild<ProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(viewer->wait_idle());
    EXPECT_EQ(viewer->last_message(), report::symmetrize_cancelled);
    ASSERT_TRUE(viewer->loaded().has_value());
    const auto& t = viewer->loaded()->calc.as_read;
    EXPECT_EQ(t.c_angles, before.c_angles);
    EXPECT_EQ(t.gamma_angles, before.gamma_angles);
    EXPECT_EQ(t.candela, before.candela);
    EXPECT_EQ(viewer->loaded()->flux.flux, flux_before);
    EXPECT_EQ(viewer->last_status(), status_before);
    // The window takes commands again.
    viewer->symmetrize();
    ASSERT_TRUE(viewer->wait_idle());
    EXPECT_EQ(viewer->last_status(), "Success!");
    EXPECT_NE(viewer->loaded()->calc.as_read.candela, before.candela);
}

TEST_F(viewer_fixture, join_messages_and_rotation_limits) {
    const auto lower = dir / "lower.ies", upper = dir / "upper.ies", odd = dir / "odd.ies";
    auto f = [](double, double g) { return 500 + g; };
    test::write_text(lower, test::ies_text(test::steps(0, 180, 90), test::steps(0, 90, 10), f));
    test::write_text(upper, test::ies_text(test::steps(0, 180, 90), test::steps(0, 90, 10), f));
    test::write_text(odd, test::ies_text(test::steps(0, 180, 45), test::steps(0, 90, 10), f));
    viewer->load_half_space_file(q(lower), false);
    ASSERT_TRUE(viewer->wait_idle());
    viewer->load_half_space_file(q(odd), true);
    ASSERT_TRUE(viewer->wait_idle());
    viewer->join_360();
    EXPECT_EQ(viewer->last_message().toStdString(), report::join_different_planes);
    EXPECT_FALSE(viewer->joined().has_value());

    viewer->load_half_space_file(q(upper), true);
    ASSERT_TRUE(viewer->wait_idle());
    viewer->join_360();
    ASSERT_TRUE(viewer->joined().has_value());
    EXPECT_EQ(viewer->joined()->gamma_angles.back(), 180);
    EXPECT_TRUE(viewer->join_preview(2)->has_figure());
    ASSERT_TRUE(viewer->save_joined(q(dir / "joined.ies")));
    EXPECT_TRUE(ies::read_file(dir / "joined.ies").ok());

    for (int i = 0; i < 4; ++i) viewer->rotate(0.5);
    EXPECT_EQ(viewer->rotation_field()->text(), "2.0");
    viewer->rotate(0.5);
    EXPECT_EQ(viewer->last_message().toStdString(), report::rotate_more_message);
    EXPECT_EQ(viewer->rotation(), 2.0);
    for (int i = 0; i < 8; ++i) viewer->rotate(-0.5);
    viewer->rotate(-0.5);
    EXPECT_EQ(viewer->last_message().toStdString(), report::rotate_less_message);
    EXPECT_EQ(viewer->rotation(), -2.0);
    viewer->toggle_scale();
    EXPECT_TRUE(viewer->scale_on());
    // A new half-space file resets rotation and scale.
    viewer->load_half_space_file(q(lower), false);
    ASSERT_TRUE(viewer->wait_idle());
    EXPECT_EQ(viewer->rotation(), 0.0);
    EXPECT_FALSE(viewer->scale_on());
}

TEST(viewer_hooks, buttons_wait_for_their_hooks) {
    app_raprot v({});
    for (const char* b : {"Generate REPORT", "Open REPORT", "Send Files", "Save visualizations"}) {
        ASSERT_NE(v.button(b), nullptr) << b;
        EXPECT_FALSE(v.button(b)->isEnabled()) << b;
    }
    std::atomic<int> sent{0};
    int opened = 0;
    viewer_hooks h;
    h.open_report = [&] { ++opened; };
    h.send_files = [&](const std::string&, const std::string&, const std::string&, bool, const reports::mail_context&) {
        ++sent;
        return std::string(mail_sent_text);
    };
    v.set_hooks(h);
    EXPECT_TRUE(v.button("Open REPORT")->isEnabled());
    EXPECT_FALSE(v.button("Generate REPORT")->isEnabled());
    v.button("Open REPORT")->click();
    EXPECT_EQ(opened, 1);
    v.button("Send Files")->click();
    ASSERT_TRUE(wait_until([&] { return !v.mail()->sending(); }));
    EXPECT_EQ(sent.load(), 1);
}

TEST(viewer_images, fixture_picture_is_shown_and_kept) {
    test::temp_dir dir("viewer_img");
    app_raprot v({});
    QImage img(300, 150, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(q(dir / "lamp.png")));
    EXPECT_TRUE(v.load_fixture_image(q(dir / "lamp.png")));
    EXPECT_EQ(v.fixture_image().size(), QSize(300, 150));
    test::write_text(dir / "fake.png", "not a picture");
    EXPECT_FALSE(v.load_fixture_image(q(dir / "fake.png")));
    EXPECT_EQ(v.fixture_image().size(), QSize(300, 150));
}

TEST(viewer_curves, cubic_spline_reproduces_a_cubic) {
    std::vector<double> x, y, t;
    for (int i = 0; i <= 12; ++i) {
        x.push_back(-30 + 5 * i + (i % 3) * 0.7);
        y.push_back(0.01 * x.back() * x.back() * x.back() - x.back() * x.back() + 4);
    }
    for (int i = 0; i <= 100; ++i) t.push_back(x.front() + (x.back() - x.front()) * i / 100.0);
    const auto v = cubic_spline(x, y, t);
    ASSERT_EQ(v.size(), t.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_NEAR(v[i], 0.01 * t[i] * t[i] * t[i] - t[i] * t[i] + 4, 1e-6) << t[i];
    // Two points: a straight line.
    const auto line = cubic_spline({0, 10}, {0, 20}, {5});
    EXPECT_DOUBLE_EQ(line[0], 10);
}

TEST(viewer_folder, provisioned_beside_the_station_folder) {
    test::temp_dir dir("viewer_home");
    const auto install = dir / "install", root = dir / "local";
    test::write_text(install / "files" / "libs" / "measurement_file.key", fernet::key_text(fernet::generate_key()));
    test::write_text(install / "files" / "Calibration_data" / "add_file.txt", "x");
    const auto paths = viewer_paths(install, root);
    EXPECT_EQ(paths.LOCAL_DIR, root / "Tarvik_IES_Visualizer");
    provision_viewer(paths, [](const std::string&) {});
    EXPECT_TRUE(std::filesystem::is_directory(root / "Tarvik_IES_Visualizer" / "files" / "libs" / "pliki_ies_raport"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Tarvik_IES_Visualizer" / "logs"));
    const auto o = viewer_options_of(paths);
    EXPECT_TRUE(files::read_file_key(o.key_file).ok());
    EXPECT_EQ(o.report_folder, root / "Tarvik_IES_Visualizer" / "files" / "libs" / "pliki_ies_raport");
}

}  // namespace
