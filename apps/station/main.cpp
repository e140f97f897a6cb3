// The station's window program: the start-up steps, then the main window behind its splash.
//
// Option for measurements only: --measure-startup prints "startup_ms <n>" (milliseconds from the
// start of main() to the window shown with the splash gone) on standard output and quits.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <QTimer>

#include "gui/app/app.h"
#include "gui/app/display_scale.h"
#include "gui/app/startup.h"
#include "gui/app/station_application.h"

int main(int argc, char** argv) {
    const auto t0 = std::chrono::steady_clock::now();
    bool measure_startup = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--measure-startup") == 0) measure_startup = true;

    station::gui::declare_dpi_awareness();
    station::gui::station_application qapp(argc, argv);
    station::gui::prepare_appearance(qapp);

    station::gui::startup_options so;
    so.app_dir = std::filesystem::current_path();
    so.local_root = station::user_local_data_root();
    const station::app_paths paths = station::gui::prepare_station(so);

    station::gui::app_options options;
    options.paths = paths;
    // The first connection attempt runs on the driver's check loop, so the window thread never
    // waits for a port or a TCP time-out while the window builds itself.
    options.driver.connect_at_start = false;
    options.driver.start_check_loop = true;
    if (measure_startup) {
        options.on_shown = [t0] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            std::printf("startup_ms %lld\n", static_cast<long long>(ms));
            std::fflush(stdout);
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        };
    }
    station::gui::App app(options);
    return qapp.exec();
}
