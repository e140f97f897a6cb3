// The one way for a worker thread to act on the GUI: the call is posted to the thread of `target`
// (the window thread) and runs there as soon as the event loop is idle. It returns at once and
// passes no result back; a call posted to a widget that is destroyed before it runs is dropped.
// An exception escaping the call is recorded by the GUI-callback hook (station_application).
// Any thread may call it.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <tuple>
#include <utility>

namespace station::gui {

template <class F, class... Args>
void safe_gui_call(QObject* target, F&& func, Args&&... args) {
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [f = std::forward<F>(func), tup = std::make_tuple(std::forward<Args>(args)...)]() mutable {
            std::apply(f, std::move(tup));
        },
        Qt::QueuedConnection);
}

}  // namespace station::gui
