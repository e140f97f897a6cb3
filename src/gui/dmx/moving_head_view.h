// The view of the moving-head sequences on the centre area's "moving_head" page: the polar and
// the Cartesian intensity plots (one curve per plane, drawn as the points come in), the three
// flux labels and the side log. Window thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QCustomPlot;
class QCPGraph;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace station::gui {

class touch_nav;

// Gamma -90 ... 90 with 0 pointing down; the radius is the intensity against the largest one.
class dmx_polar_plot : public QWidget {
    Q_OBJECT
public:
    struct curve {
        QColor colour;
        std::vector<double> gamma, value;
    };

    explicit dmx_polar_plot(QWidget* parent);
    void clear();
    void new_curve(const QColor& colour);
    void add_point(double gamma, double value);
    const std::vector<curve>& curves() const { return curves_; }
    // The tick angles written round the half circle.
    static std::vector<int> tick_angles();
    // Where `gamma` at the fraction `r` of the radius lies for the pole `c` and radius `radius`.
    static QPointF position(QPointF c, double radius, double gamma, double r);

protected:
    void paintEvent(QPaintEvent*) override;
    QSize sizeHint() const override { return {360, 220}; }

private:
    std::vector<curve> curves_;
};

class moving_head_view : public QWidget {
    Q_OBJECT
public:
    explicit moving_head_view(QWidget* parent);

    void clear_plots();
    void new_line(const QString& label, const QColor& colour);
    void plot_point(double gamma, double intensity);
    void set_flux(const QString& flux, const QString& beam, const QString& field);
    // Side log: style 1 "### " white, 2 "/// " yellow, 3 "*** " green.
    void add_info_dmx(const QString& text, int style);

    dmx_polar_plot* polar() const { return polar_; }
    QCustomPlot* cartesian() const { return plot_; }
    touch_nav* navigation() const { return nav_; }
    QLabel* flux_label(int i) const { return flux_.at(std::size_t(i)); }
    QPlainTextEdit* info_box() const { return info_; }
    // Shows the channel editor of the "Fixture Control" frame in the same area.
    QPushButton* channels_button() const { return channels_; }

    static QColor colour_of(const QString& name);

private:
    void fit();

    dmx_polar_plot* polar_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    touch_nav* nav_ = nullptr;
    std::vector<QLabel*> flux_;
    QPlainTextEdit* info_ = nullptr;
    QPushButton* channels_ = nullptr;
};

}  // namespace station::gui
