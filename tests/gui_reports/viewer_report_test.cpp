// The viewer's own report actions offscreen: the Word/PDF report (converter and PDF opener
// replaced), the image set, the mail frame on its worker, and the Settings tab's file.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "colorimetry/functions.h"
#include "common/fernet.h"
#include "files/container.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/mail_frame.h"
#include "gui/reports/report_images_qt.h"
#include "gui/reports/settings_tab.h"
#include "photometry/report_tables.h"
#include "reports/report_settings.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using namespace station::gui;
namespace fs = std::filesystem;

const fs::path data_dir = fs::path(STATION_TEST_DATA) / "photometry";
const fs::path shipped_logo = fs::path(STATION_SOURCE_DATA) / "files" / "libs" / "pliki_ies_raport" / "img" / "logo.png";

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

template <class F>
bool wait_until(F done, int timeout_ms = 180000) {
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

bool is_png(const fs::path& p) {
    QImage img;
    return img.load(q(p), "PNG") && !img.isNull();
}

struct report_fixture : ::testing::Test {
    test::temp_dir dir{"viewer_report"};
    std::unique_ptr<app_raprot> viewer;
    std::vector<fs::path> opened;
    fs::path ies;

    void SetUp() override {
        viewer_options o;
        o.report_folder = dir / "report";
        fs::create_directories(o.report_folder);
        const auto k = fernet::generate_key();
        test::write_text(dir / "file.key", fernet::key_text(k));
        o.key_file = dir / "file.key";
        viewer = std::make_unique<app_raprot>(o);
        viewer->pdf.soffice = STATION_TEST_SUPPORT_DIR "/fake_soffice.sh";
        viewer->open_pdf = [this](const fs::path& p) { opened.push_back(p); };
        // The output folder is the IES file's folder: a copy, so nothing lands in the sources.
        fs::create_directories(dir / "run");
        ies = dir / "run" / "luxcore.ies";
        fs::copy_file(data_dir / "luxcore_ASA_15M_R2.ies", ies);
    }
    void load() {
        viewer->load_ies(q(ies));
        ASSERT_TRUE(viewer->wait_idle());
        ASSERT_EQ(viewer->last_status(), "Success!");
    }
};

TEST_F(report_fixture, generate_report_needs_a_table_then_writes_docx_and_pdf_and_opens_it) {
    // Built-in actions: enabled with a report folder.
    EXPECT_TRUE(viewer->button("Generate REPORT")->isEnabled());
    viewer->generuj_raport_word();
    EXPECT_FALSE(viewer->busy());
    EXPECT_FALSE(viewer->last_report());
    viewer->open_pdf_raport();  // nothing yet
    EXPECT_TRUE(opened.empty());

    load();
    // An image of an older run must not reach this report: the street light has no colour rows.
    fs::create_directories(dir / "report" / "images");
    test::write_text(dir / "report" / "images" / "CCT_3D.png", "old");
    viewer->button("Generate REPORT")->click();
    EXPECT_TRUE(viewer->busy());
    EXPECT_EQ(viewer->last_status().toStdString(), "STEP 1 / 3 : creation of chart visualisation.");
    viewer->generuj_raport_word();  // a second press while it runs is ignored
    ASSERT_TRUE(viewer->wait_idle(180000));
    EXPECT_EQ(viewer->last_status().toStdString(), "STEP 3 / 3 : creation of the report in .pdf.");
    EXPECT_TRUE(viewer->last_image_errors().empty()) << viewer->last_image_errors().front();

    ASSERT_TRUE(viewer->last_report());
    const auto& r = *viewer->last_report();
    EXPECT_EQ(r.docx.parent_path(), ies.parent_path());
    EXPECT_TRUE(r.docx.filename().string().starts_with("Tarvik_Photometric_Report_"));
    EXPECT_TRUE(fs::file_size(r.docx) > 0);
    ASSERT_TRUE(r.pdf);
    EXPECT_TRUE(fs::exists(*r.pdf));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], *r.pdf);

    for (const char* f : {"spot_jet.png", "spot_gray.png", "3D_LID.png", "divergence.png", "surface.png", "polar_2.png",
                          "cartesian_plot_field.png"})
        EXPECT_TRUE(is_png(dir / "report" / "images" / f)) << f;
    const auto& h = viewer->last_report_headings();
    auto has = [&](const std::string& s) { return std::find(h.begin(), h.end(), s) != h.end(); };
    EXPECT_FALSE(has("3D CCT Distribution on the Plane"));
    // The defaults of the Settings tab were written, and the report read them.
    EXPECT_TRUE(fs::exists(dir / "report" / "settings.json"));

    // "Open REPORT" opens the last PDF again.
    viewer->button("Open REPORT")->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], *r.pdf);
}

TEST_F(report_fixture, sections_switched_on_in_the_settings_tab_reach_the_report) {
    load();
    ASSERT_NE(viewer->settings(), nullptr);
    for (std::size_t i = 0; i < reports::report_section_count; ++i)
        viewer->settings()->section_box(reports::report_section(i))->setChecked(true);
    viewer->settings()->section_box(reports::report_section::polar_chart)->setChecked(false);
    viewer->generuj_raport_word();
    ASSERT_TRUE(viewer->wait_idle(180000));
    ASSERT_TRUE(viewer->last_report());
    const auto& h = viewer->last_report_headings();
    auto has = [&](const char* s) { return std::find(h.begin(), h.end(), std::string(s)) != h.end(); };
    EXPECT_TRUE(has("Cartesian Plot"));
    EXPECT_TRUE(has("3D LID Plot"));
    EXPECT_FALSE(has("Polar Plot"));
    EXPECT_FALSE(has("3D CCT Distribution on the Plane"));
}

TEST_F(report_fixture, pdf_failure_keeps_the_docx_and_opens_nothing) {
    load();
    viewer->pdf.soffice = (dir / "no_such_soffice").string();
    const std::string path_before = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir / "empty_bin").string().c_str(), 1);
    viewer->generuj_raport_word();
    const bool idle = viewer->wait_idle(180000);
    setenv("PATH", path_before.c_str(), 1);
    ASSERT_TRUE(idle);
    ASSERT_TRUE(viewer->last_report());
    EXPECT_TRUE(fs::exists(viewer->last_report()->docx));
    EXPECT_FALSE(viewer->last_report()->pdf);
    EXPECT_EQ(viewer->last_report()->pdf_error, "PDF not created: LibreOffice not found");
    EXPECT_EQ(viewer->last_message().toStdString(), "PDF not created: LibreOffice not found");
    EXPECT_TRUE(opened.empty());
}

TEST_F(report_fixture, image_set_writes_the_pictures_and_an_empty_choice_writes_nothing) {
    load();
    viewer->save_images({});
    EXPECT_FALSE(viewer->busy());
    // The button with a cancelled folder choice: nothing either.
    viewer->choose_image_folder = [] { return QString(); };
    viewer->button("Save visualizations")->click();
    EXPECT_FALSE(viewer->busy());
    EXPECT_FALSE(fs::exists(dir / "run" / "images"));

    const fs::path out = dir / "set";
    viewer->choose_image_folder = [&] { return q(out); };
    viewer->button("Save visualizations")->click();
    EXPECT_TRUE(viewer->busy());
    ASSERT_TRUE(viewer->wait_idle(300000));
    EXPECT_EQ(viewer->last_status(), "Success!");
    for (const char* f : {"spot_jet.png", "spot_gray.png", "3D_LID.png", "divergence.png", "surface.png", "polar_2.png",
                          "cartesian_plot_field.png", "cartesian_plot_lx.png"})
        EXPECT_TRUE(is_png(out / "images" / f)) << f;
    // No colour rows, no spectrum: no CCT picture and no TM-30 graphics.
    for (const char* f : {"CCT_3D.png", "TM_image.png", "spectrum.png", "CRI.png"})
        EXPECT_FALSE(fs::exists(out / "images" / f)) << f;
    QImage cart(q(out / "images" / "cartesian_plot_field.png"));
    EXPECT_EQ(cart.size(), QSize(6000, 6000));
    EXPECT_EQ(QImage(q(out / "images" / "divergence.png")).size(), QSize(2000, 1000));
    // The polar diagram at 1200 dpi: four times the report's 300 dpi picture, and says so.
    QImage set_polar(q(out / "images" / "polar_2.png"));
    EXPECT_NEAR(set_polar.dotsPerMeterX() * 0.0254, 1200, 1);
    viewer->generuj_raport_word();
    ASSERT_TRUE(viewer->wait_idle(180000));
    QImage report_polar(q(dir / "report" / "images" / "polar_2.png"));
    ASSERT_FALSE(report_polar.isNull());
    EXPECT_NEAR(double(set_polar.width()) / report_polar.width(), 4.0, 0.01);
}

// "Imax  for saving plot:" puts the cd diagram on the compressive axis with that maximum: the
// curves' top then sits well below the top of the picture instead of just under it.
TEST_F(report_fixture, cartesian_diagram_follows_the_imax_entry) {
    load();
    const auto& calc = viewer->loaded()->calc;
    double plotted = 0;
    for (std::size_t i = 0; i < calc.completed.c_angles.size(); ++i) {
        const double c = calc.completed.c_angles[i];
        if (c == 0 || c == 90 || c == 180 || c == 270)
            for (double v : calc.completed.candela[i]) plotted = std::max(plotted, v);
    }
    ASSERT_GT(plotted, 0);
    auto highest_curve = [&](std::optional<double> top) {
        report_images_input in;
        in.gen = &calc;
        in.cartesian_top = top;
        report_images_qt drawer(in);
        auto img = drawer.render(reports::report_image::cartesian_plot_field);
        EXPECT_TRUE(img.ok());
        if (!img) return -1.0;
        const QImage im = img->convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < im.height(); y += 2) {
            const auto* row = reinterpret_cast<const QRgb*>(im.constScanLine(y));
            for (int x = 0; x < im.width(); x += 2) {
                const QRgb p = row[x];
                const bool red = qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
                const bool blue = qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60;
                if (red || blue) return double(y) / im.height();
            }
        }
        return -1.0;
    };
    // The street light's peak lies outside these four planes: the linear axis reaches 1.1 I_max of
    // the whole table, so the curves stop about half-way up.
    double i_max = 0;
    for (const auto& plane : calc.completed.candela)
        for (double v : plane) i_max = std::max(i_max, v);
    ASSERT_GT(i_max, 1.5 * plotted);
    const double linear = highest_curve(std::nullopt);
    const double compressed = highest_curve(10 * plotted);
    EXPECT_GT(linear, 0.3);
    EXPECT_LT(linear, 0.6);
    EXPECT_GT(compressed, 0.25);
    EXPECT_LT(compressed, 0.55);

    // The " cd" values inside the plot; curves that stay below the second tick get their own
    // maximum written above them, and only those.
    auto labels = [&](std::optional<double> top) {
        auto plot = cartesian_diagram(calc.completed, false, 30, top);
        EXPECT_TRUE(plot.ok());
        QStringList out;
        if (!plot) return out;
        if (!top) EXPECT_NEAR((*plot)->yAxis->range().upper, 1.1 * i_max, 1e-6);
        for (int i = 0; i < (*plot)->itemCount(); ++i)
            if (auto* t = qobject_cast<QCPItemText*>((*plot)->item(i))) out << t->text();
        return out;
    };
    const QString peak = QString::number(std::lround(plotted)) + " cd";
    const QStringList plain = labels(std::nullopt);
    EXPECT_FALSE(plain.contains(peak)) << plain.join("|").toStdString();
    for (const auto& l : plain) EXPECT_TRUE(l.endsWith(" cd")) << l.toStdString();
    const QStringList far_top = labels(1e6 * plotted);
    EXPECT_TRUE(far_top.contains(peak)) << far_top.join("|").toStdString();
}

// Share of the pixels of two pictures of one size that differ clearly.
double differing_share(const QImage& x, const QImage& y) {
    const QImage a = x.convertToFormat(QImage::Format_RGB32), b = y.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size()) return 1.0;
    std::int64_t differ = 0;
    for (int r = 0; r < a.height(); ++r) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(r));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(r));
        for (int c = 0; c < a.width(); ++c)
            differ += std::abs(qRed(ra[c]) - qRed(rb[c])) + std::abs(qGreen(ra[c]) - qGreen(rb[c])) +
                          std::abs(qBlue(ra[c]) - qBlue(rb[c])) >
                      96;
    }
    return double(differ) / (double(a.width()) * a.height());
}

// The largest pictures are painted in bands over several window-thread steps: the result is the
// picture drawn in one go. The polar diagram looks the same at 300 and at 1200 dpi: its labels
// are sized in points and do not grow with the dpi (they did, and ran out of the picture).
TEST_F(report_fixture, banded_drawing_equals_the_whole_drawing) {
    load();
    report_images_input in;
    in.gen = &viewer->loaded()->calc;
    const report_images_qt drawer(in);
    auto banded = [&](const report_images_qt& d, reports::report_image which) {
        auto b = d.begin_banded(which, 5);
        EXPECT_TRUE(b.ok());
        if (!b) return QImage();
        for (int k = 0; k < (*b)->bands(); ++k) (*b)->paint_band(k);
        return (*b)->take().image;
    };
    for (auto which : {reports::report_image::polar_2, reports::report_image::cartesian_plot_lx}) {
        auto whole = drawer.render(which);
        ASSERT_TRUE(whole.ok());
        // Antialiased edges at the band borders may round differently; nothing else.
        EXPECT_LT(differing_share(*whole, banded(drawer, which)), 1e-3) << reports::report_image_file(which);
    }
    in.polar_dpi = 1200;
    const report_images_qt fine(in);
    const QImage at_1200 = banded(fine, reports::report_image::polar_2);
    const QImage at_300 = *drawer.render(reports::report_image::polar_2);
    ASSERT_EQ(at_1200.size(), at_300.size() * 4);
    EXPECT_NEAR(at_1200.dotsPerMeterX() * 0.0254, 1200, 1);
    EXPECT_LT(differing_share(at_300, at_1200.scaled(at_300.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              0.02);
    // Planes C0-C180 in red and C90-C270 in blue on a white diagram.
    int red = 0, blue = 0, dark = 0;
    const QImage im = at_300.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const QRgb p = im.pixel(x, y);
            red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
            blue += qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60;
            dark += qGray(p) < 80;
        }
    EXPECT_GT(red, 200);
    EXPECT_GT(blue, 200);
    EXPECT_LT(double(dark) / (im.width() * im.height()), 0.05) << "a white diagram";
}

// A table with colour rows: the CCT picture of the image set, its 8 x 6 in figure at 200 dpi with
// the rows from 15 % to 85 % of the height.
TEST_F(report_fixture, colour_rows_add_the_cct_picture) {
    test::write_text(ies, test::ies_text(test::steps(0, 345, 15), test::steps(0, 90, 5),
                                         [](double c, double g) {
                                             return 800 * std::cos(g * M_PI / 180) * (1 + 0.1 * std::cos(c * M_PI / 180));
                                         },
                                         true));
    load();
    const fs::path out = dir / "set";
    viewer->save_images(q(out));
    ASSERT_TRUE(viewer->wait_idle(300000));
    EXPECT_EQ(viewer->last_status(), "Success!");
    EXPECT_EQ(QImage(q(out / "images" / "CCT_3D.png")).size(), QSize(1200, 868));
    EXPECT_EQ(QImage(q(out / "images" / "divergence.png")).size(), QSize(2000, 1000));
}

// A measurement folder with a spectrum: the report carries the colour pictures of this spectrum in
// the dark look of the screen, the image set in the light look, with its CRI chart.
TEST_F(report_fixture, a_spectrum_adds_the_colour_pictures) {
    const fs::path spd = dir / "run" / "Spectral_distributions" / "m.sepctr";
    {
        auto d = colorimetry::illuminant_D_from_T(5000);
        ASSERT_TRUE(d.ok());
        std::vector<double> wl, v;
        for (const auto& r : *d) {
            wl.push_back(r.wavelength);
            v.push_back(r.value);
        }
        auto key = files::read_file_key(dir / "file.key");
        ASSERT_TRUE(key.ok());
        fs::create_directories(spd.parent_path());
        ASSERT_TRUE(files::seve_file(spd, *key, {}, wl, v).ok());
    }
    load();
    ASSERT_TRUE(viewer->spectrum());
    for (auto s : {reports::report_section::spectrum_tm30, reports::report_section::gamut_chart,
                   reports::report_section::colorimetry_table})
        viewer->settings()->section_box(s)->setChecked(true);
    viewer->generuj_raport_word();
    ASSERT_TRUE(viewer->wait_idle(180000));
    ASSERT_TRUE(viewer->last_report());
    EXPECT_TRUE(viewer->last_image_errors().empty()) << viewer->last_image_errors().front();
    const auto& h = viewer->last_report_headings();
    for (const char* s : {"Spectral & TM-30", "xy Gamut Plot", "Colorimetric Values Table"})
        EXPECT_NE(std::find(h.begin(), h.end(), std::string(s)), h.end()) << s;
    const fs::path report_images = dir / "report" / "images";
    for (const char* f : {"TM_image.png", "Rf_image.png", "Spectrum_image.png", "spectrum.png", "gammut_zoom.png"})
        EXPECT_TRUE(is_png(report_images / f)) << f;
    const QImage dark(q(report_images / "gammut.png"));
    ASSERT_FALSE(dark.isNull());
    EXPECT_LT(qGray(dark.pixel(2, 2)), 80);

    const fs::path out = dir / "set";
    viewer->save_images(q(out));
    ASSERT_TRUE(viewer->wait_idle(300000));
    EXPECT_EQ(viewer->last_status(), "Success!");
    for (const char* f : {"TM_image.png", "HueShift_image.png", "ColorSample_image.png", "ChromaShift_image.png",
                          "spectrum.png", "CRI.png", "gammut_zoom.png"})
        EXPECT_TRUE(is_png(out / "images" / f)) << f;
    const QImage light(q(out / "images" / "gammut.png"));
    ASSERT_FALSE(light.isNull());
    EXPECT_GT(qGray(light.pixel(2, 2)), 200);
}

TEST(viewer_image_set, a_folder_that_cannot_be_made_fails) {
    test::temp_dir dir("viewer_set_fail");
    viewer_options o;
    o.report_folder = dir / "report";
    app_raprot v(o);
    const fs::path ies = dir / "lamp.ies";
    test::write_text(ies, test::ies_text(test::steps(0, 345, 15), test::steps(0, 90, 5), [](double, double g) { return 500 + g; }));
    v.load_ies(q(ies));
    ASSERT_TRUE(v.wait_idle());
    test::write_text(dir / "plain_file", "x");
    v.save_images(q(dir / "plain_file"));
    ASSERT_TRUE(v.wait_idle());
    EXPECT_EQ(v.last_status(), "Failed!");
}

// The mail frame of the viewer: the address, subject and output folder reach the sender on its
// worker; "Sending ..." shows meanwhile; the result's colour follows the text.
TEST(viewer_mail, sends_the_output_folder_on_a_worker) {
    struct row {
        std::string reply;
        const char* colour;
    };
    for (const row& c : {row{"Email was sent.", "darkgreen"}, row{"Not sent - problem with sending email. ", "orange"},
                         row{"", "orange"}}) {
        viewer_options o;
        o.output_folder = "/data/run7";
        app_raprot v(o);
        std::mutex m;
        std::string got_to, got_subject, got_path;
        bool got_single = true;
        std::atomic<bool> release{false};
        viewer_hooks h;
        h.send_files = [&](const std::string& to, const std::string& subject, const std::string& path, bool single,
                           const reports::mail_context&) {
            while (!release.load()) QThread::msleep(1);
            std::lock_guard lock(m);
            got_to = to;
            got_subject = subject;
            got_path = path;
            got_single = single;
            return c.reply;
        };
        v.set_hooks(h);
        mail_frame* f = v.mail();
        ASSERT_TRUE(f->send_button->isEnabled());
        f->address_entry->setText(" lab@example.org ");
        f->send_button->click();
        EXPECT_EQ(f->result_label->text(), "Sending ...");
        EXPECT_TRUE(f->result_label->styleSheet().contains("white"));
        EXPECT_FALSE(f->send_button->isEnabled());
        EXPECT_TRUE(f->sending());
        release = true;
        ASSERT_TRUE(wait_until([&] { return !f->sending(); }));
        std::lock_guard lock(m);
        EXPECT_EQ(got_to, "lab@example.org");
        EXPECT_EQ(got_subject, "IES Visualiser Results");
        EXPECT_EQ(got_path, "/data/run7");
        EXPECT_FALSE(got_single);
        EXPECT_EQ(f->result_label->text().toStdString(), c.reply);
        EXPECT_TRUE(f->result_label->styleSheet().contains(c.colour)) << c.reply;
        EXPECT_TRUE(f->send_button->isEnabled());
    }
}

TEST(viewer_mail, a_mail_store_enables_the_built_in_sender) {
    viewer_options o;
    o.mail_store_dir = "/nonexistent/store";
    app_raprot v(o);
    EXPECT_TRUE(v.mail()->send_button->isEnabled());
}

// The Settings tab against its file.
struct settings_fixture : ::testing::Test {
    test::temp_dir dir{"settings_tab"};
    fs::path file() const { return dir / "settings.json"; }
    nlohmann::ordered_json read() const { return nlohmann::ordered_json::parse(test::read_text(file())); }
    std::unique_ptr<SettingsTab> make(std::vector<fs::path> logos = {shipped_logo}) {
        return std::make_unique<SettingsTab>(file(), std::move(logos));
    }
};

TEST_F(settings_fixture, start_writes_the_defaults_with_the_resolved_default_logo) {
    auto tab = make({dir / "missing.png", shipped_logo});
    ASSERT_TRUE(fs::exists(file()));
    const auto j = read();
    ASSERT_TRUE(j["logo_path"].is_string());
    EXPECT_EQ(fs::path(j["logo_path"].get<std::string>()), fs::absolute(shipped_logo));
    EXPECT_FALSE(tab->logo_preview()->pixmap().isNull());
    EXPECT_EQ(tab->logo_preview()->size(), QSize(200, 100));
    // The keys in the file's order.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 12u);
    EXPECT_EQ(keys[0], "logo_path");
    EXPECT_EQ(keys[11], "table_fields");
    EXPECT_FALSE(tab->table_panel()->isVisibleTo(tab.get()));

    // Without any default logo the preview says so and the file holds null.
    fs::remove(file());
    auto bare = make({dir / "missing.png"});
    EXPECT_EQ(bare->logo_preview()->text(), settings_no_logo);
    EXPECT_TRUE(read()["logo_path"].is_null());
}

TEST_F(settings_fixture, every_change_rewrites_the_file) {
    auto tab = make();
    QTest::keyClicks(tab->field(0), "L");
    EXPECT_EQ(read()["lab_name"], "L");
    // A key that types a non-ASCII letter, as a keyboard layout would send it.
    QTest::keyClicks(tab->field(8), "Zo");
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("ë"));
    QApplication::sendEvent(tab->field(8), &press);
    EXPECT_EQ(read()["executor"], "Zoë");

    tab->table_box()->setChecked(true);
    EXPECT_TRUE(tab->table_panel()->isVisibleTo(tab.get()));
    QTest::keyClicks(tab->table_field(4), "LM-79");
    EXPECT_EQ(read()["show_table"], true);
    EXPECT_EQ(read()["table_fields"]["method"], "LM-79");
    // Unticked: the fields hide, the flag is stored false, their texts stay in the file.
    tab->table_box()->setChecked(false);
    EXPECT_FALSE(tab->table_panel()->isVisibleTo(tab.get()));
    EXPECT_EQ(read()["show_table"], false);
    EXPECT_EQ(read()["table_fields"]["method"], "LM-79");

    tab->section_box(reports::report_section::gamut_chart)->setChecked(true);
    EXPECT_EQ(read()["gamut_chart"], true);
    EXPECT_EQ(read()["flux_table"], false);
    const auto s = tab->get_settings();
    EXPECT_TRUE(s.on(reports::report_section::gamut_chart));
    EXPECT_EQ(s.lab_name, "L");
    EXPECT_EQ(s.table_fields.method, "LM-79");
}

TEST_F(settings_fixture, loads_the_file_and_restarts_with_the_default_logo) {
    test::write_text(dir / "other.png", "");
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(q(dir / "other.png")));
    // A file without table_fields, with a section on and a logo of its own.
    test::write_text(file(), R"({"logo_path": ")" + (dir / "other.png").string() +
                                 R"(", "lab_name": "Lab A", "show_table": true, "polar_chart": true, "epic": 5})");
    auto tab = make();
    EXPECT_EQ(tab->field(0)->text(), "Lab A");
    EXPECT_EQ(tab->field(7)->text(), "");  // a number where text belongs reads as empty
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(tab->table_field(i)->text(), "") << i;
    EXPECT_TRUE(tab->table_box()->isChecked());
    EXPECT_TRUE(tab->table_panel()->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->section_box(reports::report_section::polar_chart)->isChecked());
    EXPECT_FALSE(tab->section_box(reports::report_section::solid_3d)->isChecked());
    const auto j = read();
    EXPECT_EQ(fs::path(j["logo_path"].get<std::string>()), fs::absolute(shipped_logo));
    EXPECT_EQ(j["lab_name"], "Lab A");
    EXPECT_EQ(j["table_fields"]["lab_id"], "");

    // "Load Logo": a picture is kept, one that cannot be read gives the default logo.
    tab->choose_logo = [&] { return q(dir / "other.png"); };
    tab->load_logo_button()->click();
    EXPECT_EQ(fs::path(read()["logo_path"].get<std::string>()), dir / "other.png");
    test::write_text(dir / "broken.png", "not a picture");
    tab->set_logo(dir / "broken.png");
    EXPECT_EQ(fs::path(read()["logo_path"].get<std::string>()), fs::absolute(shipped_logo));
}

TEST_F(settings_fixture, closing_saves_even_a_deleted_file_back) {
    auto tab = make();
    QTest::keyClicks(tab->field(1), "Main St 1");
    fs::remove(file());
    tab->_save_settings_close();
    EXPECT_EQ(read()["address"], "Main St 1");
}

}  // namespace
