#include "gui/reports/rapot_color.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "files/container.h"
#include "colorimetry/colorimetry.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/reports/mail_frame.h"
#include "gui/reports/rapot_color_plots.h"

namespace station::gui {
namespace fs = std::filesystem;

rapot_color::rapot_color(fs::path output_folder, fs::path key_file, QWidget* parent)
    : QWidget(parent, Qt::Window), output_folder_(std::move(output_folder)), key_file_(std::move(key_file)) {
    setWindowTitle(QStringLiteral("Measurement Report"));
    setMinimumSize(1150, 650);
    // 1200 x 800, or what the screen has room for (never below the minimum).
    QSize size(1200, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumSize());
    resize(size);
    files_folder = output_folder_;

    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* load = new QPushButton(QStringLiteral("Load Spectrum"));
    // The last report written goes by mail; before the first one the message has no attachment.
    mail_frame_options mo;
    mo.subject = "Measurement Report";
    mo.path = [this] { return last_report_ ? last_report_->string() : std::string(); };
    mo.single_file = true;
    mo.context.store_dir = output_folder_;
    mail_ = new mail_frame(std::move(mo));
    auto* generate = new QPushButton(QStringLiteral("Generate DOCX/PDF Report"));
    switch_ = new QPushButton(QStringLiteral("View Table"));
    bar->addWidget(load);
    bar->addWidget(mail_, 1);
    bar->addWidget(generate);
    bar->addWidget(switch_);
    root->addLayout(bar);

    pages_ = new QStackedWidget;
    auto* colorimetry_page = new QWidget;
    colorimetry_page->setObjectName(QStringLiteral("Colorimetry"));
    colorimetry_page->setStyleSheet(QStringLiteral("background: white;"));
    auto* grid = new QGridLayout(colorimetry_page);
    const QColor white(Qt::white);
    spd_plot_ = new TM_30_18_SPD_Plot(colorimetry_page, white, white, 10, 3, 1.5);
    chroma_plot_ = new TM_30_18_LocalChromaShiftPlot(colorimetry_page, white, white, 10, 3, 1.5);
    hue_shift_plot_ = new TM_30_18_LocalHueShiftPlot(colorimetry_page, white, white, 10, 3, 1.5);
    fidelity_plot_ = new TM_30_18_LocalColorFidelityPlot(colorimetry_page, white, white, 10, 3, 1.5);
    sample_plot_ = new TM_30_18_ColorSampleFidelityPlot(colorimetry_page, white, white, 10, 6, 1.5);
    hue_plot_ = new TM_30_18_HuePlot(colorimetry_page, white, white, 10, 3, 3);
    grid->addWidget(spd_plot_, 0, 0);
    grid->addWidget(chroma_plot_, 0, 1);
    grid->addWidget(hue_plot_, 1, 0, 2, 1);
    grid->addWidget(hue_shift_plot_, 1, 1);
    grid->addWidget(fidelity_plot_, 2, 1);
    grid->addWidget(sample_plot_, 3, 0, 1, 2);
    diagram_ = new chromaticity_diagram(colorimetry_page, diagram_look::dark);
    diagram_->set_source_circle(true);
    diagram_->clear_source();
    grid->addWidget(diagram_, 0, 2, 4, 1);

    auto* table_page = new QWidget;
    table_page->setObjectName(QStringLiteral("Table"));
    auto* tl = new QVBoxLayout(table_page);
    auto* heading = new QLabel(QStringLiteral("Colorimetric parameters preview"));
    QFont hf = heading->font();
    hf.setPointSize(14);
    hf.setBold(true);
    heading->setFont(hf);
    tl->addWidget(heading);
    table_ = new QTableWidget(14, 6);
    table_->setHorizontalHeaderLabels({QStringLiteral("Nr"), QStringLiteral("Parameter"), QStringLiteral("Symbol"),
                                       QStringLiteral("Value"), QStringLiteral("Unit"), QStringLiteral("Description")});
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tl->addWidget(table_);
    pages_->addWidget(colorimetry_page);
    pages_->addWidget(table_page);
    root->addWidget(pages_);

    connect(load, &QPushButton::clicked, this, [this] { load_file_spectrum(); });
    connect(generate, &QPushButton::clicked, this, [this] { generate_report(); });
    connect(switch_, &QPushButton::clicked, this, [this] { toggle_view(); });

    save_dialog = [this](const QString& folder, const QString& proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save colorimetric report"), folder + "/" + proposed,
                                            QStringLiteral("Word document (*.docx)"));
    };
    open_dialog = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Load Spectrum"), folder,
                                            QStringLiteral("Spectrum (*.sepctr)"));
    };
    message = [this](const QString& title, const QString& text, bool is_error) {
        if (is_error) QMessageBox::critical(this, title, text);
        else QMessageBox::information(this, title, text);
    };
    refresh_table();
}

void rapot_color::closeEvent(QCloseEvent* e) {
    emit closing();
    hide();
    e->ignore();
}

void rapot_color::toggle_view() {
    const bool to_table = pages_->currentIndex() == 0;
    pages_->setCurrentIndex(to_table ? 1 : 0);
    switch_->setText(to_table ? QStringLiteral("View Colorimetry") : QStringLiteral("View Table"));
}

void rapot_color::refresh_table() {
    const auto rows = get_color_report_rows();
    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const auto& row = rows[std::size_t(r)];
        const QStringList cells = {QString::number(row.nr),          QString::fromStdString(row.parameter),
                                   QString::fromStdString(row.symbol), QString::fromStdString(row.value),
                                   QString::fromStdString(row.unit),   QString::fromStdString(row.description)};
        const QColor bg = row.highlighted ? QColor(0xFF, 0xF2, 0xB3) : (r % 2 ? QColor(0xE6, 0xE6, 0xE6) : QColor(0xF5, 0xF5, 0xF5));
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setBackground(bg);
            item->setForeground(QColor(Qt::black));
            if (row.highlighted) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            table_->setItem(r, c, item);
        }
    }
    // The names are read in full; the description takes what is left.
    table_->resizeColumnsToContents();
}

status rapot_color::calculate_vizualize_colorimetry(const colorimetry::spectrum& spd) {
    auto v = reports::calculate_vizualize_colorimetry(spd);
    if (!v) return v.err();
    values_ = *v;
    tm_.reset();
    if (auto tm = colorimetry::calculate_TM(spd)) {
        tm_ = *tm;
        const std::size_t n = std::size_t(std::clamp(tm->spd_count, 0, 401));
        spd_plot_->update_plot(std::span(tm->wv_base).first(n), std::span(tm->test_spd).first(n),
                               std::span(tm->ref_spd).first(n));
        chroma_plot_->update_plot(tm->Rcs_hj);
        hue_shift_plot_->update_plot(tm->Rhs_hj);
        fidelity_plot_->update_plot(tm->Rf_hj);
        sample_plot_->update_plot(tm->Rf_i, tm->bin);
        hue_plot_->update_plot(tm->Rf, tm->Rg, tm->CCT, tm->Duv, tm->path_x_test, tm->path_y_test, tm->path_x_ref,
                               tm->path_y_ref);
    }
    if (values_.x && values_.y) diagram_->set_source(*values_.x, *values_.y);
    else diagram_->clear_source();
    refresh_table();
    return ok_status();
}

bool rapot_color::load_file_spectrum(const QString& path_in) {
    QString path = path_in;
    if (path.isEmpty()) path = open_dialog ? open_dialog(QString::fromStdString(output_folder_.string())) : QString();
    if (path.isEmpty()) return false;
    if (!path.endsWith(QStringLiteral(".sepctr"))) {
        status_ = QStringLiteral("Not a spectrum file: ") + path;
        return false;
    }
    auto key = files::read_file_key(key_file_);
    if (!key) {
        status_ = QString::fromStdString(key.err().what());
        return false;
    }
    auto m = files::load_file(path.toStdString(), *key);
    if (!m) {
        status_ = QString::fromStdString(m.err().what());
        return false;
    }
    auto spd = colorimetry::cut_380_780(m->wavelengths, m->values);
    if (!spd) {
        status_ = QString::fromStdString(spd.err().what());
        return false;
    }
    auto st = calculate_vizualize_colorimetry(*spd);
    if (!st) {
        status_ = QString::fromStdString(st.err().what());
        return false;
    }
    status_.clear();
    pages_->setCurrentIndex(0);
    switch_->setText(QStringLiteral("View Table"));
    return true;
}

void rapot_color::generate_report() {
    std::error_code ec;
    const fs::path start = fs::is_directory(output_folder_, ec) ? output_folder_ : working_folder;
    const QString proposed = QString::fromStdString(reports::colour_report_file_stem(now())) + ".docx";
    QString chosen = save_dialog ? save_dialog(QString::fromStdString(start.string()), proposed) : QString();
    if (chosen.isEmpty()) return;
    if (!chosen.endsWith(QStringLiteral(".docx"))) chosen += QStringLiteral(".docx");
    const fs::path docx = chosen.toStdString();

    reports::colour_report_input in;
    in.values = values_;
    in.now = now();
    in.logo = reports::find_colour_logo(logo_path, output_folder_, files_folder, working_folder);
    // Only this run's stitched picture is printed; write_tm30_images removes older ones first.
    const fs::path images = output_folder_ / "images_color";
    if (tm_) {
        // A failure here does not stop the report.
        write_tm30_images(*tm_, images);
        if (values_.x && values_.y) write_chromaticity_images(*values_.x, *values_.y, images);
        if (fs::exists(images / "spectrum.png", ec)) in.spectrum_image = images / "spectrum.png";
    }
    auto st = reports::write_colour_report(in, docx);
    if (!st) {
        if (message) message(QStringLiteral("Report error"), QString::fromStdString(st.err().what()), true);
        return;
    }
    last_report_ = docx;
    QString text = QStringLiteral("DOCX report generated:\n\n") + QString::fromStdString(docx.string());
    auto pdf_r = reports::docx_to_pdf(docx, pdf);
    if (!pdf_r) text += "\n\n" + QString::fromStdString(pdf_r.err().what());
    if (message) message(QStringLiteral("Report"), text, false);
}

}  // namespace station::gui
