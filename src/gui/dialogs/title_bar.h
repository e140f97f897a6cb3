// A title bar for the station's borderless windows: a label that drags its window (press
// remembers the pointer, each motion moves the window by the pointer's displacement, release
// forgets) and an optional red "X" at the right. Window thread only.
#pragma once

#include <QFrame>
#include <QPoint>

#include <optional>

class QLabel;
class QPushButton;

namespace station::gui {

class title_bar : public QFrame {
    Q_OBJECT
public:
    title_bar(const QString& title, bool with_close, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QPushButton* close_button() const { return close_; }  // null without one

signals:
    void close_requested();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QLabel* label_;
    QPushButton* close_ = nullptr;
    std::optional<QPoint> press_;
};

// Centres `w` on `over` (a window), or on the screen `over` is on (or the primary screen) when
// `over` is null.
void centre_on(QWidget* w, const QWidget* over);

}  // namespace station::gui
