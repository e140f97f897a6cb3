// On-screen keyboards for the touch screen. Each is a borderless, always-on-top window that the
// owner creates once, hidden, and then points at an entry for each use. The entry's own text is
// the edited value (the "text variable" of the entry).
//
// OnScreenKeyboardNumber: digits, point and minus; "X" empties the entry; "Set value" sends the
// entry a Return key so that the entry's own Return handler validates and applies the value, and
// keeps the result as the last value; the title bar's "X" restores the last value and hides.
// OnScreenKeyboard: letters, digits, "_.@", "Backpace", "C" (clear), "Aa" (case); "X" hides and
// keeps the text.
// Window thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QLineEdit;
class QPushButton;

namespace station::gui {

class title_bar;

class OnScreenKeyboardNumber : public QWidget {
    Q_OBJECT
public:
    // `parent`: the window that gets the input hold back on close; `window`: the window the
    // keyboard is centred on; `entry`: the target (may be set later).
    OnScreenKeyboardNumber(QWidget* parent, QWidget* window, QLineEdit* entry = nullptr);

    QPointer<QLineEdit> entry;
    QString last_value;  // restored by the title bar's "X"

    // Points the keyboard at an entry and remembers its current text as the last value.
    void set_target(QLineEdit* target);
    // Shows the keyboard centred on its window with the input hold.
    void open();

    // The actions of the keys (public for the owners and the tests).
    void press_key(const QString& key);
    void clear_value();
    void set_value();
    void close_keyboard();

    // By its character, or "clear" (bottom X) and "set" ("Set value").
    QPushButton* key_button(const QString& key) const;

private:
    QWidget* parent_window_;
    QWidget* window_;
    std::vector<QPushButton*> keys_;
};

class OnScreenKeyboard : public QWidget {
    Q_OBJECT
public:
    static const QStringList rows;  // "1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM_.@"

    // `window`: the window the keyboard is shown over; `entry`: the target (its text is cleared);
    // `bottom_window`: when given, the keyboard is placed at the bottom edge of that window, so
    // that it does not cover the entry, instead of being centred on `window`.
    OnScreenKeyboard(QWidget* window, QLineEdit* entry, QWidget* bottom_window = nullptr);

    QPointer<QLineEdit> entry;

    void set_target(QLineEdit* target);
    void open();

    void press_key(const QString& key);  // one character key
    void backspace();                    // "Backpace"
    void clear_value();                  // "C"
    void toggle_case();                  // "Aa"
    void close_keyboard();               // "X"

    bool upper_case() const { return upper_; }
    // By its upper-case character, or "backspace", "clear", "case" for the extra column.
    QPushButton* key_button(const QString& key) const;

private:
    void relabel();

    QWidget* window_;
    QWidget* bottom_window_;
    bool upper_ = true;
    std::vector<QPushButton*> keys_;
};

}  // namespace station::gui
