#include "modes_fixture.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "common/error_hooks.h"
#include "common/log.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/app/theme.h"
#include "gui/colour/results_table.h"
#include "gui/plots/spectrum_plot.h"

namespace station::test {

namespace fs = std::filesystem;

namespace {
constexpr const char* port_name = "/dev/sim-spectrometer";
}

void modes_test::SetUp() {
    const fs::path install = tmp / "install";
    fs::create_directories(install);
    fs::copy(fs::path(STATION_SOURCE_DATA) / "files", install / "files", fs::copy_options::recursive);
    // The simulator's light is broad (illuminant A): no dark pixels for the noise-floor estimate,
    // so this installation uses the linear dark model (row 6).
    write_text(install / "files" / "Calibration_data" / "add_file.txt", "1\n127.0.0.1\n1\n0\n0\n1\n");
    fs::create_directories(tmp / "Documents");
    paths = compute_paths(install, tmp / "local");
    provision_files(paths, nullptr);
    setup_error_handlers(paths.LOG_DIR, false);

    sim::spectrometer_device_config cfg;
    cfg.clock = clock;
    device = std::make_unique<sim::spectrometer_device>(cfg);
    server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
    server->start();

    gui::app_options o;
    o.paths = paths;
    o.documents = tmp / "Documents";
    o.driver.clock = clock;
    o.driver.connect_at_start = false;
    o.driver.start_check_loop = false;
    o.driver.list_ports = [] {
        return std::vector<port_info>{{port_name, 7045, 1, "TS2D140SIM00000000000000000001", ""}};
    };
    o.driver.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
        if (name == port_name) return ends.a;
        throw link_error("no port " + name);
    };
    o.splash = false;
    o.build_delay_ms = -1;
    o.show_delay_ms = -1;
    o.maximise = false;
    app = std::make_unique<gui::App>(o);
    app->build_app();
    modes = gui::find_measurement_modes(*app);
    ASSERT_NE(modes, nullptr);
    modes->set_file_chooser([this](const gui::file_request& r) {
        asked.push_back(r);
        return next_file;
    });
    modes->set_beeper([this](int hz, int ms) {
        ++beeps;
        last_beep_hz = hz;
        last_beep_ms = ms;
    });
    app->resize(1280, 720);
    app->show();
    app->spectrometr->connect();
    ASSERT_TRUE(app->spectrometr->czy_connected.load());
    // The measurement panel, as a user reaches it.
    click(QStringLiteral("measure_button"));
    app->change_measure_type(QStringLiteral("-- Measurements --"));
}

void modes_test::TearDown() {
    app.reset();
    if (server) server->stop();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    logging::flush();
}

void modes_test::click(const QString& object_name) {
    auto* b = app->findChild<QPushButton*>(object_name);
    ASSERT_NE(b, nullptr) << object_name.toStdString();
    b->click();
}

bool modes_test::wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

spectral_measurement::outcome modes_test::measure(const QString& button, int ms) {
    auto o = spectral_measurement::outcome::idle;
    const auto c = QObject::connect(modes, &gui::measurement_modes::measurement_ended,
                                    [&o](spectral_measurement::outcome r) { o = r; });
    click(button);
    wait_until([&] { return o != spectral_measurement::outcome::idle; }, ms);
    QObject::disconnect(c);
    return o;
}

std::string modes_test::status() const {
    const std::string s = app->log_label->text().toStdString();
    const auto at = s.find("] ", s.find("] ") + 1);
    return at == std::string::npos ? s : s.substr(at + 2);
}

bool modes_test::status_in(const char* colour) const {
    return app->log_label->styleSheet().contains(gui::colour_hex(colour));
}

std::string modes_test::app_log() const {
    return fs::exists(paths.APP_LOG) ? read_text(paths.APP_LOG) : std::string();
}

std::pair<std::vector<double>, std::vector<double>> modes_test::curve(int index) const {
    std::pair<std::vector<double>, std::vector<double>> c;
    const auto* plot = app->findChild<gui::spectrum_plot*>(QStringLiteral("spectrum_plot"));
    for (const auto& p : *plot->curve(index)->data()) {
        c.first.push_back(p.key);
        c.second.push_back(p.value);
    }
    return c;
}

gui::results_table* modes_test::results() const {
    return app->findChild<gui::results_table*>();
}
gui::cri_table* modes_test::cri() const {
    return app->findChild<gui::cri_table*>();
}
gui::parameter_table* modes_test::parameters() const {
    return app->findChild<gui::parameter_table*>();
}

std::string modes_test::result_entry(const std::string& key) const {
    return results()->entry_text(key).toStdString();
}

double modes_test::result_number(const std::string& key) const {
    bool ok = false;
    const double v = results()->entry_text(key).toDouble(&ok);
    return ok ? v : std::nan("");
}

}  // namespace station::test
