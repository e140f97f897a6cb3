#include "gui/reports/figure_view.h"

#include <QPainter>

#include <algorithm>

namespace station::gui {

figure_view::figure_view(QWidget* parent) : QWidget(parent) { setMinimumSize(120, 120); }

void figure_view::set_figure(report_figure f) {
    figure_ = std::move(f);
    cache_ = QImage();
    ++generation_;
    update();
}

void figure_view::clear() {
    figure_ = report_figure{};
    cache_ = QImage();
    ++generation_;
    update();
}

void figure_view::resizeEvent(QResizeEvent*) { cache_ = QImage(); }

void figure_view::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!figure_.paint || figure_.width_in <= 0 || figure_.height_in <= 0) return;
    const double dpi = std::max(10.0, std::min(width() / figure_.width_in, height() / figure_.height_in));
    if (cache_.isNull()) cache_ = figure_.render(dpi);
    const QPoint at((width() - cache_.width()) / 2, (height() - cache_.height()) / 2);
    p.drawImage(at, cache_);
}

}  // namespace station::gui
