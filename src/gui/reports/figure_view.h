// A widget showing a report figure scaled to fit, aspect kept, cached until the figure or the size
// changes. Window thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include "gui/plots/report_figure.h"

namespace station::gui {

class figure_view : public QWidget {
    Q_OBJECT
public:
    explicit figure_view(QWidget* parent = nullptr);

    void set_figure(report_figure f);
    void clear();
    bool has_figure() const { return static_cast<bool>(figure_.paint); }
    const report_figure& figure() const { return figure_; }
    // Counts the figures set, so a caller can tell whether something new was drawn.
    int generation() const { return generation_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    report_figure figure_;
    QImage cache_;
    int generation_ = 0;
};

}  // namespace station::gui
