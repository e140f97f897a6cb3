/*
 * Turns fourteen colour rendering values into a labelled bar chart and saves it as a PNG. The
 * builder fills a plot its caller owns and can be run on that plot again. The file writer builds
 * into a temporary plot that is never shown, renders it at the fixed pixel size, encodes it in
 * memory and passes the finished bytes to the atomic file writer. A failure at one step returns at
 * once, so the later steps do not run.
 */
#include "gui/plots/cri_bars.h"

#include <QBuffer>
#include <QPixmap>

#include <string>

#include <qcustomplot.h>

#include "common/file_io.h"
#include "gui/colour/cri_table.h"
#include "gui/plots/plot_style.h"

namespace station::gui {

status build_cri_bars(QCustomPlot& plot, std::span<const double> values) {
    if (values.size() != 14)
        return error{"the CRI chart needs exactly 14 values (R1 ... R14), got " + std::to_string(values.size())};

    // Bars and value labels belong to the plot, so clearing deletes those of an earlier build. The
    // title sits in the layout and survives.
    plot.clearPlottables();
    plot.clearItems();
    plot.setAutoAddPlottableToLegend(false);
    plot.legend->setVisible(false);
    plot_style::style_frame(&plot, Qt::white, Qt::white, Qt::black);

    const QFont font14 = plot_style::plot_font(14);
    const QString title_text = QStringLiteral("Special colour rendering indices R1 - R14");
    // In a fresh plot this cell holds the axis rect, so the cast gives null and a row is inserted
    // above it. A rebuild finds its own title here and reuses it instead of stacking a second one.
    if (auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->element(0, 0))) {
        title->setText(title_text);
    } else {
        plot.plotLayout()->insertRow(0);
        plot.plotLayout()->addElement(0, 0, new QCPTextElement(&plot, title_text, plot_style::plot_font(14, true)));
    }

    auto xt = QSharedPointer<QCPAxisTickerText>::create();
    for (int i = 1; i <= 14; ++i) xt->addTick(i, QStringLiteral("R%1").arg(i));
    plot.xAxis->setTicker(xt);
    plot.xAxis->setSubTicks(false);
    plot.xAxis->setTickLabelFont(font14);
    // Bars 1 and 14 reach 0.6 and 14.4, which leaves a margin of 0.4 at both ends.
    plot.xAxis->setRange(0.2, 14.8);

    auto yt = QSharedPointer<QCPAxisTickerFixed>::create();
    yt->setTickStep(20);
    // Keeps the step at exactly 20; the other strategies may change it to suit the plot size.
    yt->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot.yAxis->setTicker(yt);
    plot.yAxis->setSubTicks(false);
    plot.yAxis->setTickLabelFont(font14);
    plot.yAxis->setLabel(QStringLiteral("CRI"));
    plot.yAxis->setLabelFont(font14);
    plot.yAxis->setRange(0, 105);
    plot.yAxis->grid()->setVisible(true);
    plot.yAxis->grid()->setPen(QPen(QColor(0, 0, 0, 64), 1, Qt::SolidLine));
    plot.xAxis->grid()->setVisible(false);

    const auto& colours = cri_table::row_colours();
    for (int i = 0; i < 14; ++i) {
        const double v = values[static_cast<std::size_t>(i)];
        auto* bar = new QCPBars(plot.xAxis, plot.yAxis);
        bar->setWidth(0.8);
        // The pen width is 0.8 pt converted to pixels at the figure's resolution.
        bar->setPen(QPen(Qt::black, 0.8 * plot_style::figure_dpi / 72.0));
        bar->setBrush(colours[static_cast<std::size_t>(i)]);
        bar->setData(QVector<double>{i + 1.0}, QVector<double>{v});

        auto* label = new QCPItemText(&plot);
        label->setText(QString::number(v, 'f', 1));
        label->setFont(font14);
        label->setColor(Qt::black);
        label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        // A value of 96.4 puts its label at 97.4. A bar of -12 lies below the visible range, so
        // its label stands at 1, just above the axis.
        label->position->setCoords(i + 1.0, v < 0 ? 1.0 : v + 1.0);
        label->setClipToAxisRect(false);
    }
    return ok_status();
}

status plot_cri_bars(std::span<const double> values, const std::filesystem::path& output) {
    QCustomPlot plot;
    if (status s = build_cri_bars(plot, values); !s) return s;
    const QPixmap image = plot.toPixmap(cri_bars_width_px, cri_bars_height_px, 1.0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failed render or encode returns before the output path
    // is touched.
    if (image.isNull() || !image.save(&buffer, "PNG")) return error{"cannot render the CRI chart"};
    return write_file_atomic(output, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

}  // namespace station::gui
