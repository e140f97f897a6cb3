/*
 * Paints the label's text itself so that it can be cut on screen while text() stays whole.
 * Painting, the elided() test and the tooltip share shown_text(), which measures with the current
 * font and width, so a change of text, size or font has to refresh the tooltip.
 */
#include "gui/app/status_line.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace station::gui {

status_label::status_label(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    // The layout gives the line its share of the width; the text never asks for more.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    fix_height();
}

void status_label::fix_height() {
    const QMargins m = contentsMargins();
    // A font 17 pixels high with no margins gives 25.
    setFixedHeight(fontMetrics().height() + m.top() + m.bottom() + 8);
}

// The width of 100 is nominal, since the Ignored policy disregards it.
QSize status_label::sizeHint() const { return {100, height()}; }
QSize status_label::minimumSizeHint() const { return {0, height()}; }

QString status_label::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, contentsRect().width()));
}

void status_label::set_status_text(const QString& t) {
    setText(t);
    refresh_tooltip();
}

void status_label::refresh_tooltip() { setToolTip(elided() ? text() : QString()); }

void status_label::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    // QLabel::paintEvent is not called, so the stylesheet's background has to be painted here,
    // before the text.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

void status_label::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    refresh_tooltip();
}

void status_label::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    // The stylesheet sets the font (and so the height) after construction.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        fix_height();
        refresh_tooltip();
    }
}

}  // namespace station::gui
