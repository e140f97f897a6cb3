// The goniometer window's numeric on-screen keyboard: one borderless, always-on-top pad per
// window, created hidden and reused by every entry. "1"-"9", "0", ".", "-" insert at the entry's
// cursor; "X" (bottom) empties it; "Set value" gives the entry the focus and delivers Return to
// it, then remembers its text as the last value; the red "X" of the title strip closes the pad
// and puts the last value back. Window thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace station::gui {

class OnScreenKeyboardNumber_gonio : public QWidget {
    Q_OBJECT
public:
    explicit OnScreenKeyboardNumber_gonio(QWidget* window);

    QPointer<QLineEdit> entry;
    QString last_value;

    // Targets `e`; the last value becomes its number (or "0" when it is not one); centred on the
    // window and shown.
    void open_for(QLineEdit* e);
    void press_key(const QString& key);
    void clear_value();
    void set_value();
    void close_keyboard();
    QPushButton* key_button(const QString& key) const;

private:
    QWidget* window_;
};

}  // namespace station::gui
