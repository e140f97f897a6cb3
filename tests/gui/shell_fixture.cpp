#include "shell_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <sstream>

#include "common/error_hooks.h"
#include "common/log.h"

namespace station::test {

namespace fs = std::filesystem;

void shell_test::SetUp() {
    install = tmp / "install";
    local_root = tmp / "local";
    documents = tmp / "Documents";
    fs::create_directories(documents);
    paths = compute_paths(install, local_root);
}

void shell_test::TearDown() {
    // Windows left open by a test must not outlive its folder.
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    logging::flush();
}

void shell_test::make_installation(const std::string& add_file, const std::optional<std::string>& ip_file) {
    const fs::path files = install / "files";
    write_text(files / "Calibration_data" / "add_file.txt", add_file);
    fs::create_directories(files / "libs" / "pliki_ies_raport");
    if (ip_file) write_text(files / "libs" / "ip_adress.txt", *ip_file);
}

std::unique_ptr<gui::App> shell_test::start_app(const std::function<void(gui::app_options&)>& configure) {
    provision_files(paths, nullptr);
    setup_error_handlers(paths.LOG_DIR, false);
    gui::app_options o;
    o.paths = paths;
    o.documents = documents;
    o.driver.connect_at_start = false;
    o.driver.start_check_loop = false;
    o.driver.load_calibration = false;
    o.driver.list_ports = [] { return std::vector<port_info>{}; };
    o.driver.make_link = [](const std::string&) -> std::shared_ptr<link> { return nullptr; };
    o.splash = false;
    o.build_delay_ms = -1;
    o.show_delay_ms = -1;
    o.maximise = false;
    if (configure) configure(o);
    auto app = std::make_unique<gui::App>(o);
    app->build_app();
    return app;
}

std::string shell_test::app_log() const {
    logging::flush();
    return fs::exists(paths.APP_LOG) ? read_text(paths.APP_LOG) : std::string();
}

std::string shell_test::unhandled_log() const {
    return fs::exists(paths.UNHANDLED_LOG) ? read_text(paths.UNHANDLED_LOG) : std::string();
}

int count_lines(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, re)) ++n;
    return n;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace station::test
