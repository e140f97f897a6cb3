// The station's QApplication: an exception escaping any event handler (a button's slot, a timer,
// a queued call) is logged at ERROR with the GUI-callback prefix and recorded in
// errors_unhandled.log, and the event loop goes on with the next event. Window thread only.
#pragma once

#include <QApplication>

namespace station::gui {

class station_application : public QApplication {
    Q_OBJECT
public:
    station_application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace station::gui
