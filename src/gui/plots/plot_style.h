// Colours and small styling helpers shared by the station's plots (dark look on screen, light
// look for report images), and the tick formats the plots use. Window thread only.
#pragma once

#include <QColor>
#include <QString>

#include <qcustomplot.h>

namespace station::gui::plot_style {

// Spectrum plot.
inline const QColor figure_bg{0x11, 0x11, 0x11};   // "#111111"
inline const QColor plot_bg{0x00, 0x00, 0x00};     // "#000000"
inline const QColor axes{0xAB, 0xAB, 0xAB};        // "#ABABAB"
// Chromaticity diagram and side views.
inline const QColor diagram_axes{0xB0, 0xB0, 0xB0};  // "#B0B0B0"
inline const QColor panel_bg{0x26, 0x26, 0x26};      // grey15
inline const QColor grid_colour{0x55, 0x55, 0x55};
inline const QColor text{0xDC, 0xE4, 0xEE};

// Pixels per inch of the figure sizes the station gives in inches.
inline constexpr double figure_dpi = 100.0;

// Axis line, ticks, labels and tick labels in one colour; no grid unless asked for.
void style_axis(QCPAxis* axis, const QColor& colour, bool show_grid = false, const QColor& grid = grid_colour);

// Backgrounds, the four-sided frame (top and right axes without labels) and the axis colours of
// a plot with one axis rect.
void style_frame(QCustomPlot* plot, const QColor& figure, const QColor& area, const QColor& axis_colour);

// Font of the plots (the station's UI font).
QFont plot_font(double point_size, bool bold = false);

// Tick labels in printf form ("%6.1f") at steps of 1, 2 or 5 times a power of ten, never closer
// than `min_step`.
class printf_ticker : public QCPAxisTicker {
public:
    printf_ticker(QString format, double min_step) : format_(std::move(format)), min_step_(min_step) {}

protected:
    double getTickStep(const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;

private:
    QString format_;
    double min_step_;
};

}  // namespace station::gui::plot_style
