// The start-up splash: a borderless, always-on-top black square a quarter of the screen width on
// a side, centred on the screen, with the logo (75 % of the side), a 300-pixel progress bar in
// "#a67bdf" and a status line ("Please Wait..." at first). The main window drives it with
// set_progress while it builds itself. Window thread only.
#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace station::gui {

class splash_screen : public QWidget {
    Q_OBJECT
public:
    explicit splash_screen(QWidget* parent = nullptr);

    // Bar 0 ... 1 and, when given, the status text; repaints at once.
    void set_progress(double value, const std::optional<QString>& text = std::nullopt);

    double progress() const;
    QString status_text() const;

private:
    QLabel* logo_;
    QProgressBar* bar_;
    QLabel* status_;
};

}  // namespace station::gui
