#include "gui/gonio/gonio_keyboard.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "goniometer/protocol.h"
#include "gui/app/theme.h"
#include "gui/dialogs/title_bar.h"

namespace station::gui {

OnScreenKeyboardNumber_gonio::OnScreenKeyboardNumber_gonio(QWidget* window)
    : QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), window_(window) {
    setObjectName(QStringLiteral("gonio_keyboard"));
    auto* col = new QVBoxLayout(this);
    auto* bar = new title_bar(QStringLiteral("    Keyboard"), true, this);
    connect(bar, &title_bar::close_requested, this, &OnScreenKeyboardNumber_gonio::close_keyboard);
    col->addWidget(bar);
    auto* grid = new QGridLayout;
    const QStringList keys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", "-"};
    for (int i = 0; i < keys.size(); ++i) {
        auto* b = new QPushButton(keys[i], this);
        b->setObjectName(QStringLiteral("key_") + keys[i]);
        b->setFocusPolicy(Qt::NoFocus);
        set_role(b, "key");
        connect(b, &QPushButton::clicked, this, [this, k = keys[i]] { press_key(k); });
        grid->addWidget(b, i / 3, i % 3);
    }
    auto* clear = new QPushButton(QStringLiteral("X"), this);
    clear->setObjectName(QStringLiteral("key_clear"));
    clear->setFocusPolicy(Qt::NoFocus);
    connect(clear, &QPushButton::clicked, this, &OnScreenKeyboardNumber_gonio::clear_value);
    auto* set = new QPushButton(QStringLiteral("Set value"), this);
    set->setObjectName(QStringLiteral("key_set"));
    set->setFocusPolicy(Qt::NoFocus);
    set_button_colour(set, "darkgreen");
    connect(set, &QPushButton::clicked, this, &OnScreenKeyboardNumber_gonio::set_value);
    grid->addWidget(clear, 4, 0);
    grid->addWidget(set, 4, 1, 1, 2);
    col->addLayout(grid);
    hide();
}

void OnScreenKeyboardNumber_gonio::open_for(QLineEdit* e) {
    entry = e;
    const auto v = e ? goniometer::parse_finite(e->text().toStdString()) : std::nullopt;
    last_value = QString::fromStdString(shortest(v.value_or(0.0)));
    centre_on(this, window_);
    show();
    raise();
}

void OnScreenKeyboardNumber_gonio::press_key(const QString& key) {
    if (entry) entry->insert(key);
}

void OnScreenKeyboardNumber_gonio::clear_value() {
    if (entry) entry->clear();
}

void OnScreenKeyboardNumber_gonio::set_value() {
    if (!entry) return;
    entry->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(entry, &press);
    if (entry) last_value = entry->text();
}

void OnScreenKeyboardNumber_gonio::close_keyboard() {
    if (entry) entry->setText(last_value);
    hide();
}

QPushButton* OnScreenKeyboardNumber_gonio::key_button(const QString& key) const {
    const QString name = key == QStringLiteral("clear") ? QStringLiteral("key_clear")
                         : key == QStringLiteral("set") ? QStringLiteral("key_set")
                                                        : QStringLiteral("key_") + key;
    return findChild<QPushButton*>(name);
}

}  // namespace station::gui
