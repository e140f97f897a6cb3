#include "gui/dialogs/title_bar.h"

#include "gui/app/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace station::gui {

title_bar::title_bar(const QString& title, bool with_close, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("title_bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    label_ = new QLabel(title, this);
    set_role(label_, "title_bar_label");
    // Drags start on the label too.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_, 1);
    if (with_close) {
        close_ = new QPushButton(QStringLiteral("X"), this);
        close_->setFixedSize(50, 26);
        set_role(close_, "title_close");        connect(close_, &QPushButton::clicked, this, &title_bar::close_requested);
        row->addWidget(close_, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void title_bar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) press_ = e->globalPosition().toPoint();
    QFrame::mousePressEvent(e);
}

void title_bar::mouseMoveEvent(QMouseEvent* e) {
    if (press_) {
        const QPoint now = e->globalPosition().toPoint();
        window()->move(window()->pos() + (now - *press_));
        press_ = now;
    }
    QFrame::mouseMoveEvent(e);
}

void title_bar::mouseReleaseEvent(QMouseEvent* e) {
    press_.reset();
    QFrame::mouseReleaseEvent(e);
}

void centre_on(QWidget* w, const QWidget* over) {
    if (!w) return;
    QRect area;
    if (over) {
        area = over->window()->frameGeometry();
    } else {
        QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (s) area = s->geometry();
    }
    if (area.isEmpty()) return;
    const QSize sz = w->frameGeometry().size().isEmpty() ? w->size() : w->frameGeometry().size();
    w->move(area.center() - QPoint(sz.width() / 2, sz.height() / 2));
}

}  // namespace station::gui
