// The report viewer on its own: the viewer's folder "Tarvik_IES_Visualizer" provisioned like the
// station's, its logs and error hooks, then the viewer behind a splash. An .ies or .ldt path given
// on the command line is loaded at once. "--colour [FILE.sepctr]" starts the colour report window
// instead (its output folder is the viewer's files folder).
#include <filesystem>
#include <string_view>

#include <QTimer>

#include "common/error_hooks.h"
#include "gui/app/display_scale.h"
#include "gui/app/splash.h"
#include "gui/app/startup.h"
#include "gui/app/station_application.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/rapot_color.h"
#include "gui/reports/viewer_startup.h"

int main(int argc, char** argv) {
    station::gui::declare_dpi_awareness();
    station::gui::station_application qapp(argc, argv);
    station::gui::prepare_appearance(qapp);

    const auto paths = station::gui::viewer_paths(std::filesystem::current_path(), station::user_local_data_root());
    station::gui::provision_viewer(paths, station::print_to_stdout);
    station::setup_error_handlers(paths.LOG_DIR, station::gui::standard_error_available());
    station::gui::route_qt_messages_to_log();

    auto* splash = new station::gui::splash_screen;
    splash->show();
    splash->set_progress(0.2);

    const bool colour = argc > 1 && std::string_view(argv[1]) == "--colour";
    if (colour) {
        const auto files = paths.FILES_DIR;
        station::gui::rapot_color window(files, files / station::installation_key_file);
        QObject::connect(&window, &station::gui::rapot_color::closing, &qapp, &QCoreApplication::quit);
        const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        splash->set_progress(1.0);
        QTimer::singleShot(500, &window, [&window, splash, file] {
            splash->deleteLater();
            window.show();
            if (!file.isEmpty()) window.load_file_spectrum(file);
        });
        return qapp.exec();
    }

    station::gui::app_raprot viewer(station::gui::viewer_options_of(paths));
    QObject::connect(&viewer, &station::gui::app_raprot::closing, &qapp, &QCoreApplication::quit);
    const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    splash->set_progress(1.0);
    QTimer::singleShot(500, &viewer, [&viewer, splash, file] {
        splash->deleteLater();
        viewer.show();
        if (!file.isEmpty()) viewer.load_ies(file);
    });
    return qapp.exec();
}
