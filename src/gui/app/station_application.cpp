#include "gui/app/station_application.h"

#include <exception>

#include "common/error_hooks.h"

namespace station::gui {

station_application::station_application(int& argc, char** argv) : QApplication(argc, argv) {}

bool station_application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // A failure to record must not take the event loop down either.
        try {
            report_gui_exception(std::current_exception());
        } catch (...) {
        }
        return false;
    }
}

}  // namespace station::gui
