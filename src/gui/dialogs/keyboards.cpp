/*
 * Provides two on-screen keyboards, one numeric and one for text, that type into a target
 * QLineEdit. A character key edits the target's text directly at its cursor, while the keys
 * themselves take no focus. Opening positions the window, makes it application modal and raises
 * it; closing hides it and hands activation back to the window it serves. The two differ on
 * closing: the numeric one puts back the last accepted text, the text one keeps what was typed.
 */
#include "gui/dialogs/keyboards.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/theme.h"
#include "gui/dialogs/title_bar.h"

namespace station::gui {

namespace {

constexpr Qt::WindowFlags keyboard_flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

QPushButton* make_key(const QString& label, int w, int h, const QString& font, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setFixedSize(w, h);
    // Keys never take the focus, so the entry keeps its cursor while the user types.
    b->setFocusPolicy(Qt::NoFocus);
    set_role(b, font == QStringLiteral("Helvetica") ? "key_helvetica" : "key");    return b;
}

// Inserts `s` at the entry's cursor and moves the cursor past it.
void insert_at_cursor(QLineEdit* e, const QString& s) {
    if (!e) return;
    // Read before setText, which moves the cursor to the end. With "123", the cursor at 2 and the
    // key ".", the text becomes "12.3" and the cursor goes to 3.
    const int pos = e->cursorPosition();
    QString t = e->text();
    t.insert(pos, s);
    e->setText(t);
    e->setCursorPosition(pos + static_cast<int>(s.size()));
}

void show_with_hold(QWidget* w) {
    // Modality has to be set before show(); Qt does not apply a change to a window that is already
    // visible.
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
    w->activateWindow();
}

void release_hold(QWidget* w, QWidget* give_back_to) {
    // Hiding comes first because a change of modality only takes effect on a hidden window.
    w->hide();
    w->setWindowModality(Qt::NonModal);
    if (give_back_to) {
        give_back_to->window()->raise();
        give_back_to->window()->activateWindow();
    }
}

QFrame* keyboard_frame(QWidget* owner) {
    auto* frame = new QFrame(owner);
    frame->setObjectName(QStringLiteral("keyboard_frame"));
    return frame;
}

}  // namespace

// ---- numeric ----------------------------------------------------------------------------------

OnScreenKeyboardNumber::OnScreenKeyboardNumber(QWidget* parent, QWidget* window, QLineEdit* target)
    : QWidget(parent, keyboard_flags), entry(target), parent_window_(parent), window_(window) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = keyboard_frame(this);
    outer->addWidget(frame);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(6);
    auto* bar = new title_bar(QStringLiteral("    Keyboard"), true, frame);
    bar->setFixedHeight(30);
    connect(bar, &title_bar::close_requested, this, &OnScreenKeyboardNumber::close_keyboard);
    col->addWidget(bar);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(8, 0, 8, 0);
    grid->setSpacing(4);
    const QStringList layout = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ".", "-"};
    for (int i = 0; i < layout.size(); ++i) {
        auto* b = make_key(layout[i], 70, 37, QStringLiteral("Roboto"), frame);
        b->setProperty("key", layout[i]);
        connect(b, &QPushButton::clicked, this, [this, k = layout[i]] { press_key(k); });
        // Three keys to a row: "-" at index 11 lands in row 3, column 2.
        grid->addWidget(b, i / 3, i % 3);
        keys_.push_back(b);
    }
    col->addLayout(grid);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 0, 8, 0);
    bottom->setSpacing(4);
    auto* clear = make_key(QStringLiteral("X"), 70, 37, QStringLiteral("Roboto"), frame);
    // The button reads "X" but is found as "clear": key_button compares this property, not the
    // label.
    clear->setProperty("key", QStringLiteral("clear"));
    connect(clear, &QPushButton::clicked, this, &OnScreenKeyboardNumber::clear_value);
    auto* set = make_key(QStringLiteral("Set value"), 150, 37, QStringLiteral("Roboto"), frame);
    set->setProperty("key", QStringLiteral("set"));
    set_button_colour(set, "darkgreen");    connect(set, &QPushButton::clicked, this, &OnScreenKeyboardNumber::set_value);
    keys_.push_back(clear);
    keys_.push_back(set);
    bottom->addWidget(clear);
    bottom->addWidget(set);
    bottom->addStretch(1);
    col->addLayout(bottom);
    adjustSize();
    hide();
}

void OnScreenKeyboardNumber::set_target(QLineEdit* target) {
    entry = target;
    // This is the text close_keyboard restores, until set_value accepts a newer one.
    last_value = target ? target->text() : QString();
}

void OnScreenKeyboardNumber::open() {
    adjustSize();
    centre_on(this, window_);
    show_with_hold(this);
}

void OnScreenKeyboardNumber::press_key(const QString& key) { insert_at_cursor(entry, key); }

void OnScreenKeyboardNumber::clear_value() {
    if (entry) entry->clear();
}

void OnScreenKeyboardNumber::set_value() {
    if (!entry) return;
    // The guarded pointer turns null if handling Return deletes the entry, so the lines after the
    // first sendEvent check it again.
    QPointer<QLineEdit> target = entry;
    target->setFocus();
    // A synthetic Return makes the entry react as it would to a real key, including returnPressed
    // when its input is acceptable.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    if (target) QApplication::sendEvent(target, &release);
    if (parent_window_) parent_window_->update();
    if (target) last_value = target->text();
}

void OnScreenKeyboardNumber::close_keyboard() {
    // Text typed but not set is dropped: from "5", typing "0" and closing gives "5" again, while
    // pressing "Set value" first keeps "50", provided the Return handling leaves it so.
    if (entry) entry->setText(last_value);
    release_hold(this, parent_window_);
}

QPushButton* OnScreenKeyboardNumber::key_button(const QString& key) const {
    for (auto* b : keys_)
        if (b->property("key").toString() == key) return b;
    return nullptr;
}

// ---- text -------------------------------------------------------------------------------------

const QStringList OnScreenKeyboard::rows = {QStringLiteral("1234567890"), QStringLiteral("QWERTYUIOP"),
                                            QStringLiteral("ASDFGHJKL"), QStringLiteral("ZXCVBNM_.@")};

OnScreenKeyboard::OnScreenKeyboard(QWidget* window, QLineEdit* target, QWidget* bottom_window)
    : QWidget(window, keyboard_flags), entry(target), window_(window), bottom_window_(bottom_window) {
    // Construction empties the target; set_target later switches the entry without touching its
    // text.
    if (entry) entry->clear();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = keyboard_frame(this);
    outer->addWidget(frame);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(6);
    auto* bar = new title_bar(QStringLiteral("    Screen Keyboard"), true, frame);
    bar->setFixedHeight(30);
    connect(bar, &title_bar::close_requested, this, &OnScreenKeyboard::close_keyboard);
    col->addWidget(bar);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(8, 0, 8, 0);
    grid->setSpacing(4);
    int longest = 0;
    // The longest row has ten keys, so the extra buttons go into column 10, right of all the
    // characters.
    for (const auto& r : rows) longest = std::max(longest, static_cast<int>(r.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const QString ch = rows[r].mid(c, 1);
            auto* b = make_key(ch, 50, 40, QStringLiteral("Helvetica"), frame);
            b->setProperty("key", ch);
            // Takes the label as it is at the click; press_key sets the case again from upper_, so
            // both agree.
            connect(b, &QPushButton::clicked, this, [this, b] { press_key(b->text()); });
            grid->addWidget(b, r, c);
            keys_.push_back(b);
        }
    }
    const auto extra = [&](const QString& label, const QString& key, int row, auto slot) {
        auto* b = make_key(label, 100, 40, QStringLiteral("Helvetica"), frame);
        b->setProperty("key", key);
        connect(b, &QPushButton::clicked, this, slot);
        grid->addWidget(b, row, longest);
        keys_.push_back(b);
    };
    extra(QStringLiteral("Backpace"), QStringLiteral("backspace"), 0, &OnScreenKeyboard::backspace);
    extra(QStringLiteral("C"), QStringLiteral("clear"), 1, &OnScreenKeyboard::clear_value);
    extra(QStringLiteral("Aa"), QStringLiteral("case"), 3, &OnScreenKeyboard::toggle_case);
    col->addLayout(grid);
    adjustSize();
    hide();
}

void OnScreenKeyboard::set_target(QLineEdit* target) { entry = target; }

void OnScreenKeyboard::open() {
    adjustSize();
    if (bottom_window_) {
        // Both this frame and move() use screen coordinates. With a frame of 1920 by 1080 at the
        // origin and a keyboard of 800 by 250, the left edge is 959 - 400 = 559 and the top 1079 -
        // 250 = 829. The size must be settled by adjustSize beforehand.
        const QRect g = bottom_window_->window()->frameGeometry();
        move(g.center().x() - width() / 2, g.bottom() - height());
    } else {
        centre_on(this, window_);
    }
    show_with_hold(this);
}

void OnScreenKeyboard::press_key(const QString& key) { insert_at_cursor(entry, upper_ ? key.toUpper() : key.toLower()); }

void OnScreenKeyboard::backspace() {
    if (!entry) return;
    const int pos = entry->cursorPosition();
    if (pos <= 0) return;
    // "ABC" with the cursor at 2 becomes "AC" with the cursor at 1; setText would leave it at the
    // end, so it is set again.
    QString t = entry->text();
    t.remove(pos - 1, 1);
    entry->setText(t);
    entry->setCursorPosition(pos - 1);
}

void OnScreenKeyboard::clear_value() {
    if (entry) entry->clear();
}

void OnScreenKeyboard::toggle_case() {
    // Affects only the labels and later presses; text already typed keeps its case.
    upper_ = !upper_;
    relabel();
}

void OnScreenKeyboard::relabel() {
    for (auto* b : keys_) {
        const QString k = b->property("key").toString();
        // Tests the key property, not the label: the "C" button has the key "clear" and so keeps
        // its capital. Digits and signs come out the same in either case.
        if (k.size() == 1) b->setText(upper_ ? k.toUpper() : k.toLower());
    }
}

void OnScreenKeyboard::close_keyboard() { release_hold(this, window_); }

QPushButton* OnScreenKeyboard::key_button(const QString& key) const {
    for (auto* b : keys_)
        if (b->property("key").toString() == key) return b;
    return nullptr;
}

}  // namespace station::gui
