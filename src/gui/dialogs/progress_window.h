// Borderless information window (400 x 250, always on top, centred on the screen): a draggable
// "  Info" title bar with an optional "X", and a dark-green panel with two centred lines. "X" is
// a stop request for the caller (czy_stop; the panel turns orange and the window stays); the
// caller closes the window with close_x(), which sets czy_wybrano.
// Window thread only (workers go through safe_gui_call); the flags may be read from any thread.
#pragma once

#include <QWidget>

#include <atomic>

class QFrame;
class QLabel;

namespace station::gui {

class title_bar;

class progress_window : public QWidget {
    Q_OBJECT
public:
    progress_window(const QString& info1, const QString& color1 = QStringLiteral("green"),
                    const QString& info2 = QString(), const QString& color2 = QStringLiteral("green"),
                    bool czy_close_button = false, QWidget* parent = nullptr);

    void update_info(const QString& info1, const QString& info2);
    // Releases the input hold, destroys the window (when the event loop is next idle) and sets
    // czy_wybrano.
    void close_x();

    std::atomic<bool> czy_stop{false};
    std::atomic<bool> czy_wybrano{false};

    QString info1() const;
    QString info2() const;
    title_bar* bar() const { return bar_; }

private:
    void stop_pressed();
    void paint_panel(const char* colour_name);

    title_bar* bar_;
    QFrame* panel_;
    QLabel* line1_;
    QLabel* line2_;
};

}  // namespace station::gui
