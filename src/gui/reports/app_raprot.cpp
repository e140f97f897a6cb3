#include "gui/reports/app_raprot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "common/file_io.h"
#include "common/log.h"
#include "common/number_text.h"
#include "gui/app/safe_gui_call.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/divergence_plot.h"
#include "gui/plots/lid_3d.h"
#include "gui/plots/plane_3d.h"
#include "gui/plots/plane_renderers.h"
#include "gui/plots/polar_frame.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/xyz_curves.h"
#include "gui/reports/figure_view.h"
#include "gui/reports/mail_frame.h"
#include "gui/reports/settings_tab.h"
#include "gui/reports/viewer_widgets.h"
#include "photometry/distribution_convert.h"
#include "photometry/polar_curve.h"

namespace station::gui {

namespace {

auto viewer_log() { return logging::get("report_viewer"); }

// Pictures a user picks are outside input: decoded under this allocation limit.
constexpr int image_allocation_limit_mb = 256;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

std::filesystem::path fs_path(const QString& s) { return std::filesystem::path(s.toStdString()); }

// The plane picture of the chosen kind and quantity.
report_figure plane_figure(const report::raport_generator& calc) {
    std::vector<double> x, y, z;
    const std::string& q = calc.dane_wykresu;
    for (const auto& p : calc.plane.points) {
        x.push_back(p.x);
        y.push_back(p.y);
        z.push_back(q == "x" ? p.cx : q == "y" ? p.cy : q == "CCT" ? p.CCT : p.E);
    }
    QString title = "Illuminance spot Distribution E [lx]";
    QString z_label = "E [lx]";
    if (q == "Y") title = "\nIlluminance spot Distribution E [lx]";
    if (q == "x") title = "\nx chromatiy spot distribution", z_label = "x [-]";
    if (q == "y") title = "\ny chromatiy spot distribution", z_label = "y [-]";
    if (q == "CCT") title = "\nCCT spot distribution", z_label = "CCT [K]";
    const std::string& kind = calc.typ_wykresu;
    if (x.size() < 3) return {};
    if (kind == "izolinie_wypelnione") return izoline_malowane(title, x, y, z);
    if (kind == "Spot grey") return visualize_spot("", z_label, x, y, z, 10, "black", "gray");
    if (kind == "Spot jet") return visualize_spot("", z_label, x, y, z, 10, "black", "jet");
    if (kind == "izolinie") return same_izolinie(title, x, y, z);
    if (kind == "3D Surface") return plot_3d_surface(title, z_label, x, y, z, 10, "black");
    return plot_3d_contour(title, z_label, x, y, z);
}

// The solid of the dense grid, or of one quantity of the table as read.
report_figure solid_figure(const report::raport_generator& calc, const QString& kind) {
    if (kind == "I [cd]" || !calc.as_read.has_colour()) return plot_3d_lid(calc.dense);
    report::lid_table t = calc.completed;
    t.candela = kind == "X [-]" ? t.x : kind == "Y [-]" ? t.y : t.z;
    t.x.clear();
    t.y.clear();
    t.z.clear();
    auto dense = report::dense_grid_of(t);
    if (!dense) return {};
    return plot_3d_lid(*dense);
}

struct polar_picture {
    report_figure framed;
    report_figure bare;
};

// The polar view of plane C (and C + 180): the degree-5 spline at 300 points; the radial limit 2.2
// x the maximum (pole at the centre) when the maximum lies beyond 45 degrees or the angles reach
// 180, else 1.5 x (pole raised to 0.75).
std::optional<polar_picture> polar_of(const report::lid_table& t, double c, bool xyz) {
    std::vector<std::pair<const report::rows*, QColor>> sets;
    if (xyz)
        sets = {{&t.x, Qt::red}, {&t.y, QColor(0, 150, 0)}, {&t.z, Qt::blue}};
    else
        sets = {{&t.candela, Qt::red}};
    std::vector<polar_series> series;
    double vmax = 0, far = 0, reach = 0;
    for (const auto& [rows, colour] : sets) {
        auto jc = report::joined_planes(t, c, *rows);
        if (!jc || jc->angle.empty()) return std::nullopt;
        for (std::size_t i = 0; i < jc->value.size(); ++i) {
            reach = std::max(reach, std::abs(jc->angle[i]));
            if (jc->value[i] > vmax) vmax = jc->value[i], far = std::abs(jc->angle[i]);
        }
        const auto sm = report::smooth_polar(*jc, 300);
        polar_series s;
        s.angle = sm.angle;
        s.value = sm.value;
        s.pen = colour;
        s.fill = xyz ? QColor(Qt::transparent) : QColor(255, 255, 0, 128);
        series.push_back(std::move(s));
    }
    if (vmax <= 0) vmax = 1;
    const bool wide = far > 45 || reach >= 180;
    const double limit = (wide ? 2.2 : 1.5) * vmax;
    const double y_c = wide ? 0.5 : 0.75;
    auto paint = [series, y_c, limit](QPainter& p, const QRectF& inner) { paint_polar(p, inner, y_c, limit, series); };
    polar_picture out;
    out.framed = draw_square_with_angle_labels(paint, y_c, {qs(report::plane_name(c))});
    out.bare.width_in = out.bare.height_in = 4;
    out.bare.paint = [paint](QPainter& p) { paint(p, QRectF(0, 0, 4 * 72, 4 * 72)); };
    return out;
}

}  // namespace

QStringList viewer_tab_names() {
    QStringList out;
    for (const char* n : {"Fixture Info", "Table", "Polar", "Cartesian", "Spot", "Divergence", "3D LID", "Spectrum",
                          "360 LID", "Settings"})
        out << QStringLiteral("\n  %1  \n").arg(n);
    return out;
}

std::vector<double> cubic_spline(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& targets) {
    const std::size_t n = x.size();
    std::vector<double> out;
    out.reserve(targets.size());
    if (n == 0 || y.size() != n) return std::vector<double>(targets.size(), 0.0);
    if (n == 1) return std::vector<double>(targets.size(), y[0]);
    std::vector<double> m(n, 0.0);  // second derivatives
    if (n >= 4) {
        // Tridiagonal system with not-a-knot ends, solved densely on its band (n is a few hundred).
        std::vector<double> h(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
        std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
        a[0][0] = h[1];
        a[0][1] = -(h[0] + h[1]);
        a[0][2] = h[0];
        for (std::size_t i = 1; i + 1 < n; ++i) {
            a[i][i - 1] = h[i - 1];
            a[i][i] = 2 * (h[i - 1] + h[i]);
            a[i][i + 1] = h[i];
            a[i][n] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
        }
        a[n - 1][n - 3] = h[n - 2];
        a[n - 1][n - 2] = -(h[n - 3] + h[n - 2]);
        a[n - 1][n - 1] = h[n - 3];
        // Gaussian elimination with partial pivoting over the few non-zero columns of each row.
        for (std::size_t col = 0; col < n; ++col) {
            std::size_t piv = col;
            for (std::size_t r = col + 1; r < std::min(n, col + 3); ++r)
                if (std::abs(a[r][col]) > std::abs(a[piv][col])) piv = r;
            std::swap(a[col], a[piv]);
            if (a[col][col] == 0) continue;
            for (std::size_t r = col + 1; r < std::min(n, col + 3); ++r) {
                const double f = a[r][col] / a[col][col];
                if (f == 0) continue;
                for (std::size_t k = col; k < std::min(n, col + 4); ++k) a[r][k] -= f * a[col][k];
                a[r][n] -= f * a[col][n];
            }
        }
        for (std::size_t i = n; i-- > 0;) {
            double s = a[i][n];
            for (std::size_t k = i + 1; k < std::min(n, i + 4); ++k) s -= a[i][k] * m[k];
            m[i] = a[i][i] != 0 ? s / a[i][i] : 0;
        }
    }
    for (double t : targets) {
        std::size_t i = std::size_t(std::upper_bound(x.begin(), x.end(), t) - x.begin());
        i = std::clamp<std::size_t>(i, 1, n - 1) - 1;
        const double h = x[i + 1] - x[i];
        if (h <= 0) {
            out.push_back(y[i]);
            continue;
        }
        const double A = (x[i + 1] - t) / h, B = (t - x[i]) / h;
        out.push_back(A * y[i] + B * y[i + 1] + ((A * A * A - A) * m[i] + (B * B * B - B) * m[i + 1]) * h * h / 6);
    }
    return out;
}

app_raprot::app_raprot(viewer_options options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)), output_folder_(options_.output_folder) {
    setWindowTitle(viewer_title);
    setMinimumSize(1150, 650);
    // 1200 x 800, or what the screen has room for (never below the minimum).
    QSize size(1200, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size();
        size = size.boundedTo(room).expandedTo(minimumSize());
    }
    resize(size);
    build();
    update_action_buttons();
}

app_raprot::~app_raprot() {
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    wait_pictures();
}

void app_raprot::wait_pictures() {
    for (auto& w : picture_workers_)
        if (w.thread.joinable()) w.thread.join();
    picture_workers_.clear();
}

void app_raprot::set_hooks(viewer_hooks hooks) {
    hooks_ = std::move(hooks);
    mail_->set_sender(hooks_.send_files);
    update_action_buttons();
}

void app_raprot::update_action_buttons() {
    const bool reports = !options_.report_folder.empty();
    button("Generate REPORT")->setEnabled(reports || hooks_.generate_report);
    button("Open REPORT")->setEnabled(reports || hooks_.open_report);
    button("Save visualizations")->setEnabled(reports || hooks_.save_visualizations);
    mail_->send_button->setEnabled(!options_.mail_store_dir.empty() || hooks_.send_files);
}

QPushButton* app_raprot::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>())
        if (b->text() == text || b->objectName() == text) return b;
    return nullptr;
}

QString app_raprot::fixture_text() const { return fixture_text_->toPlainText(); }
QString app_raprot::measurement_text() const { return measurement_text_->toPlainText(); }

void app_raprot::build() {
    auto* outer = new QHBoxLayout(this);
    // The left panel scrolls when the window is lower than its controls.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(build_left_panel());
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(250);
    outer->addWidget(scroll);
    tabs_ = new QTabWidget(this);
    outer->addWidget(tabs_, 1);
    const QStringList names = viewer_tab_names();

    auto* info_page = new QWidget;
    auto* info_layout = new QVBoxLayout(info_page);
    lamp_info_ = new LampInfoFrame(info_page);
    info_layout->addWidget(lamp_info_);
    info_layout->addStretch();
    tabs_->addTab(info_page, names[0]);

    auto* table_page = new QWidget;
    auto* tl = new QVBoxLayout(table_page);
    table_kind_ = new QComboBox(table_page);
    table_kind_->addItems({"I [cd]", "X [-]", "Y [-]", "Z [-]"});
    tl->addWidget(table_kind_, 0, Qt::AlignLeft);
    table_view_ = new QTableView(table_page);
    table_model_ = new lid_table_model(table_view_);
    table_view_->setModel(table_model_);
    table_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tl->addWidget(table_view_, 1);
    connect(table_kind_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!table_model_->set_quantity(table_quantity(i))) {
            QSignalBlocker b(table_kind_);
            table_kind_->setCurrentIndex(int(table_model_->quantity()));
        }
    });
    tabs_->addTab(table_page, names[1]);

    tabs_->addTab(build_polar_tab(), names[2]);
    tabs_->addTab(build_cartesian_tab(), names[3]);
    tabs_->addTab(build_spot_tab(), names[4]);
    tabs_->addTab(build_divergence_tab(), names[5]);
    tabs_->addTab(build_3d_tab(), names[6]);
    tabs_->addTab(build_spectrum_tab(), names[7]);
    tabs_->addTab(build_join_tab(), names[8]);
    settings_tab_ = new QWidget;
    auto* sl = new QVBoxLayout(settings_tab_);
    if (!options_.report_folder.empty()) {
        // The default logo: beside the working folder first, then under "files/", then the
        // viewer's own report folder.
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        const std::filesystem::path rel = std::filesystem::path("libs") / "pliki_ies_raport" / "img" / "logo.png";
        settings_ = new SettingsTab(options_.report_folder / "settings.json",
                                    {cwd / rel, cwd / "files" / rel, options_.report_folder / "img" / "logo.png"},
                                    settings_tab_);
        sl->addWidget(settings_);
    }
    tabs_->addTab(settings_tab_, names[9]);
}

QWidget* app_raprot::build_left_panel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(232);
    auto* l = new QVBoxLayout(panel);
    auto add_button = [&](const QString& text, auto slot) {
        auto* b = new QPushButton(text, panel);
        connect(b, &QPushButton::clicked, this, slot);
        l->addWidget(b);
        return b;
    };
    add_button("Load File", [this] {
        const QString p = QFileDialog::getOpenFileName(this, "Load File", path_text(output_folder_),
                                                       "LID files (*.ies *.IES *.ldt *.LDT)");
        if (!p.isEmpty()) load_ies(p);
    });
    add_button("Load SPECTRUM", [this] {
        const QString p = QFileDialog::getOpenFileName(this, "Load SPECTRUM", path_text(output_folder_),
                                                       "Spectrometer files (*.sepctr)");
        if (!p.isEmpty()) load_spectrum(p);
    });
    auto* icons = new QHBoxLayout;
    auto icon_button = [&](const QString& name, QStyle::StandardPixmap pix, const QString& tip, auto slot) {
        auto* b = new QPushButton(panel);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(pix));
        b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, slot);
        icons->addWidget(b);
    };
    icon_button("symmetrize_info", QStyle::SP_MessageBoxInformation, "Symmetrization",
                [this] { show_info(report::symmetrize_info_text); });
    icon_button("symmetrize", QStyle::SP_BrowserReload, "Symmetrize", [this] { symmetrize(); });
    icon_button("save_ies", QStyle::SP_DialogSaveButton, "Save IES", [this] {
        if (!loaded_) return;
        const QString p = QFileDialog::getSaveFileName(this, "Save IES", path_text(output_folder_),
                                                       "IES (*.ies);;EULUMDAT (*.ldt)");
        if (!p.isEmpty()) save_ies(p);
    });
    l->addLayout(icons);
    add_button("Load Fixture Image", [this] {
        const QString p = QFileDialog::getOpenFileName(this, "Load Fixture Image", path_text(output_folder_),
                                                       "Images (*.png *.jpg *.jpeg *.gif *.bmp)");
        if (!p.isEmpty()) load_fixture_image(p);
    });
    picture_label_ = new QLabel(panel);
    picture_label_->setFixedHeight(100);
    picture_label_->setAlignment(Qt::AlignCenter);
    l->addWidget(picture_label_);
    add_button("Generate REPORT", [this] {
        if (hooks_.generate_report) hooks_.generate_report();
        else generuj_raport_word();
    });
    add_button("Open REPORT", [this] {
        if (hooks_.open_report) hooks_.open_report();
        else open_pdf_raport();
    });
    l->addWidget(new QLabel("Fixture description:", panel));
    fixture_text_ = new QPlainTextEdit(panel);
    fixture_text_->setFixedHeight(60);
    l->addWidget(fixture_text_);
    l->addWidget(new QLabel("Measurement description:", panel));
    measurement_text_ = new QPlainTextEdit(panel);
    measurement_text_->setFixedHeight(60);
    l->addWidget(measurement_text_);
    mail_frame_options mo;
    mo.subject = mail_subject;
    mo.path = [this] { return output_folder_.string(); };
    mo.vertical = true;
    mo.context.store_dir = options_.mail_store_dir;
    mail_ = new mail_frame(std::move(mo), panel);
    mail_->setFrameShape(QFrame::StyledPanel);
    l->addWidget(mail_);
    add_button("Save visualizations", [this] {
        if (hooks_.save_visualizations) {
            hooks_.save_visualizations();
        } else if (loaded_ && !busy_) {
            const QString folder = choose_image_folder
                                       ? choose_image_folder()
                                       : QFileDialog::getExistingDirectory(this, "Save visualizations",
                                                                           path_text(output_folder_));
            save_images(folder);
        }
    });
    add_button("Export to CSV", [this] {
        if (!loaded_) return;
        const QString p = QFileDialog::getSaveFileName(this, "Export to CSV", path_text(output_folder_), "CSV (*.csv)");
        if (!p.isEmpty()) export_csv(p);
    });
    l->addStretch();
    return panel;
}

QWidget* app_raprot::build_polar_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    polar_plane_ = new QComboBox(page);
    polar_kind_ = new QComboBox(page);
    polar_kind_->addItems({"I [cd]", "XYZ [-]"});
    top->addWidget(polar_plane_);
    top->addWidget(polar_kind_);
    top->addStretch();
    l->addLayout(top);
    auto* body = new QHBoxLayout;
    polar_view_ = new figure_view(page);
    body->addWidget(polar_view_, 1);
    auto* texts = new QVBoxLayout;
    flux_label_ = new QLabel(page);
    max_label_ = new QLabel(page);
    position_label_ = new QLabel(page);
    for (auto* lab : {flux_label_, max_label_, position_label_}) texts->addWidget(lab);
    texts->addStretch();
    body->addLayout(texts);
    l->addLayout(body, 1);
    connect(polar_plane_, &QComboBox::currentIndexChanged, this, [this] { draw_polar(); });
    connect(polar_kind_, &QComboBox::currentIndexChanged, this, [this] { draw_polar(); });
    return page;
}

QWidget* app_raprot::build_cartesian_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    cart_plane_ = new QComboBox(page);
    cart_kind_ = new QComboBox(page);
    cart_kind_->addItems({"I [cd]", "XYZ [-]"});
    imax_entry_ = new QLineEdit(page);
    imax_entry_->setFixedWidth(100);
    top->addWidget(cart_plane_);
    top->addWidget(cart_kind_);
    top->addWidget(new QLabel("Imax  for saving plot:", page));
    top->addWidget(imax_entry_);
    top->addStretch();
    l->addLayout(top);
    auto* body = new QHBoxLayout;
    cart_plot_ = new QCustomPlot(page);
    body->addWidget(cart_plot_, 1);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel("Angles:", page));
    for (int i = 0; i < 4; ++i) {
        half_labels_.push_back(new QLabel(page));
        texts->addWidget(half_labels_.back());
    }
    texts->addStretch();
    body->addLayout(texts);
    l->addLayout(body, 1);
    connect(cart_plane_, &QComboBox::currentIndexChanged, this, [this] { draw_cartesian(); });
    connect(cart_kind_, &QComboBox::currentIndexChanged, this, [this] { draw_cartesian(); });
    return page;
}

QWidget* app_raprot::build_spot_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    auto entry = [&](const QString& label, double v) {
        top->addWidget(new QLabel(label, page));
        auto* e = new QLineEdit(qs(shortest(v)), page);
        e->setFixedWidth(70);
        top->addWidget(e);
        connect(e, &QLineEdit::returnPressed, this, [this] { apply_plane_entries(); });
        return e;
    };
    w_entry_ = entry("W [m]:", 4);
    h_entry_ = entry("H [m]:", 3);
    z_entry_ = entry("Z [m]:", 5);
    plot_kind_ = new QComboBox(page);
    plot_kind_->addItems({"Type of plot", "3D Surface", "izolinie", "izolinie_wypelnione", "Spot grey", "Spot jet"});
    plot_kind_->setCurrentText("izolinie");
    plot_data_ = new QComboBox(page);
    plot_data_->addItems({"Type of data", "Y", "x", "y", "CCT"});
    plot_data_->setCurrentText("Y");
    top->addWidget(plot_kind_);
    top->addWidget(plot_data_);
    top->addStretch();
    l->addLayout(top);
    spot_view_ = new figure_view(page);
    l->addWidget(spot_view_, 1);
    auto changed = [this] {
        if (!loaded_) return;
        loaded_->calc.typ_wykresu = plot_kind_->currentText().toStdString();
        loaded_->calc.dane_wykresu = plot_data_->currentText().toStdString();
        draw_spot();
    };
    connect(plot_kind_, &QComboBox::currentIndexChanged, this, changed);
    connect(plot_data_, &QComboBox::currentIndexChanged, this, changed);
    return page;
}

QWidget* app_raprot::build_divergence_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Max Diameter [m]:", page));
    max_diam_entry_ = new QLineEdit("20", page);
    max_diam_entry_->setFixedWidth(70);
    top->addWidget(max_diam_entry_);
    top->addWidget(new QLabel("Max Distance [m]:", page));
    max_dist_entry_ = new QLineEdit("10", page);
    max_dist_entry_->setFixedWidth(70);
    top->addWidget(max_dist_entry_);
    top->addStretch();
    l->addLayout(top);
    div_plot_ = new QCustomPlot(page);
    l->addWidget(div_plot_, 1);
    for (auto* e : {max_diam_entry_, max_dist_entry_})
        connect(e, &QLineEdit::returnPressed, this, [this] { apply_divergence_entries(); });
    return page;
}

QWidget* app_raprot::build_3d_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    lid3d_kind_ = new QComboBox(page);
    lid3d_kind_->addItems({"I [cd]", "X [-]", "Y [-]", "Z [-]"});
    l->addWidget(lid3d_kind_, 0, Qt::AlignLeft);
    lid3d_view_ = new figure_view(page);
    l->addWidget(lid3d_view_, 1);
    connect(lid3d_kind_, &QComboBox::currentIndexChanged, this, [this] { draw_3d(); });
    return page;
}

QWidget* app_raprot::build_spectrum_tab() {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    tm_fidelity_ = new TM_30_18_LocalColorFidelityPlot(page);
    tm_hue_ = new TM_30_18_LocalHueShiftPlot(page);
    tm_chroma_ = new TM_30_18_LocalChromaShiftPlot(page);
    g->addWidget(tm_fidelity_, 0, 0);
    g->addWidget(tm_hue_, 0, 1);
    g->addWidget(tm_chroma_, 0, 2);
    diagram_ = new chromaticity_diagram(page, diagram_look::light);
    diagram_->set_source_circle(true);
    g->addWidget(diagram_, 1, 0, 1, 2);
    colour_table_ = new QTableWidget(9, 1, page);
    colour_table_->horizontalHeader()->setVisible(false);
    colour_table_->horizontalHeader()->setStretchLastSection(true);
    colour_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QStringList heads{"X: ", "Y: ", "Z: ", "x: ", "y: ", "u: ", "v: ", "CCT: ", "Duv: "};
    colour_table_->setVerticalHeaderLabels(heads);
    g->addWidget(colour_table_, 1, 2);
    g->setRowStretch(0, 1);
    g->setRowStretch(1, 2);
    return page;
}

QWidget* app_raprot::build_join_tab() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    join_plane_ = new QComboBox(page);
    l->addWidget(join_plane_, 0, Qt::AlignLeft);
    auto* panels = new QHBoxLayout;
    const char* steps[] = {"1. Load the .ies file representing the measurement for the LOWER half-space of the luminaire.",
                           "2. Load the .ies file representing the measurement for the UPPER half-space of the luminaire.",
                           "3. Press the button to connect both LID."};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QFrame(page);
        box->setFrameShape(QFrame::StyledPanel);
        auto* bl = new QVBoxLayout(box);
        auto* text = new QLabel(steps[i], box);
        text->setWordWrap(true);
        bl->addWidget(text);
        if (i < 2) {
            auto* b = new QPushButton(i == 0 ? "Load LOWER" : "Load UPPER", box);
            connect(b, &QPushButton::clicked, this, [this, i] {
                const QString p =
                    QFileDialog::getOpenFileName(this, "Load", path_text(output_folder_), "IES (*.ies *.IES)");
                if (!p.isEmpty()) load_half_space_file(p, i == 1);
            });
            bl->addWidget(b);
            auto* path = new QLineEdit(box);
            path->setReadOnly(true);
            join_paths_.push_back(path);
            bl->addWidget(path);
        } else {
            auto* row = new QHBoxLayout;
            auto* join = new QPushButton("Connect", box);
            connect(join, &QPushButton::clicked, this, [this] { join_360(); });
            scale_button_ = new QPushButton("Scale", box);
            connect(scale_button_, &QPushButton::clicked, this, [this] { toggle_scale(); });
            auto* save = new QPushButton(box);
            save->setObjectName("save_joined");
            save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
            connect(save, &QPushButton::clicked, this, [this] {
                if (joined_rows_.empty()) return;
                const QString p =
                    QFileDialog::getSaveFileName(this, "Save IES", path_text(output_folder_), "IES (*.ies)");
                if (!p.isEmpty()) save_joined(p);
            });
            auto* left = new QPushButton(box);
            left->setObjectName("rotate_left");
            left->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
            connect(left, &QPushButton::clicked, this, [this] { rotate(-report::rotation_step); });
            auto* right = new QPushButton(box);
            right->setObjectName("rotate_right");
            right->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
            connect(right, &QPushButton::clicked, this, [this] { rotate(report::rotation_step); });
            rotation_field_ = new QLineEdit("0.0", box);
            rotation_field_->setReadOnly(true);
            rotation_field_->setFixedWidth(50);
            for (QWidget* w : std::initializer_list<QWidget*>{join, scale_button_, save, left, rotation_field_, right})
                row->addWidget(w);
            bl->addLayout(row);
        }
        auto* view = new figure_view(box);
        join_views_.push_back(view);
        bl->addWidget(view, 1);
        panels->addWidget(box, 1);
    }
    l->addLayout(panels, 1);
    connect(join_plane_, &QComboBox::currentIndexChanged, this, [this] { draw_join_previews(); });
    return page;
}

void app_raprot::run_worker(std::function<void()> work) {
    busy_ = true;
    // Finished workers are joined here so the list stays short.
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(), [](std::thread& t) { return !t.joinable(); }),
                   workers_.end());
    workers_.emplace_back(std::move(work));
}

void app_raprot::worker_done() {
    busy_ = false;
    for (auto& t : workers_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    workers_.clear();
}

bool app_raprot::wait_idle(int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (busy_) {
        if (clock.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    QApplication::processEvents();
    return true;
}

void app_raprot::show_info(const QString& text) {
    last_message_ = text;
    auto* d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle("  Information");
    d->resize(400, 200);
    auto* l = new QVBoxLayout(d);
    auto* lab = new QLabel(text, d);
    lab->setWordWrap(true);
    lab->setAlignment(Qt::AlignCenter);
    l->addWidget(lab, 1);
    auto* ok = new QPushButton("OK", d);
    connect(ok, &QPushButton::clicked, d, &QDialog::close);
    l->addWidget(ok, 0, Qt::AlignCenter);
    d->show();
}

void app_raprot::set_status(const QString& text) {
    last_status_ = text;
    if (progress_) progress_->set_text(text);
}

void app_raprot::load_ies(const QString& path) {
    const auto p = fs_path(path);
    if (!is_viewer_file(p) || busy_) return;
    show();
    raise();
    progress_ = new ProgressDialog(this, "Reading…");
    progress_->set_text(QStringLiteral("Step 0/%1").arg(load_steps));
    progress_->show();
    last_status_.clear();
    const double W = loaded_ ? loaded_->calc.plane_W : 4, H = loaded_ ? loaded_->calc.plane_H : 3;
    const double Z = loaded_ ? loaded_->calc.plane_distance : 5;
    const std::string kind = plot_kind_->currentText().toStdString();
    const std::string data = plot_data_->currentText().toStdString();
    const double max_dist = max_distance_, max_diam = max_diameter_;
    const auto key_file = options_.key_file;
    QPointer<app_raprot> self(this);
    run_worker([self, p, W, H, Z, kind, data, max_dist, max_diam, key_file] {
        auto step = [self](int k) {
            safe_gui_call(self.data(), [self, k] {
                if (!self || !self->progress_) return;
                self->progress_->set_text(QStringLiteral("Step %1/%2").arg(k).arg(load_steps));
                self->progress_->set_progress(double(k) / load_steps);
            });
        };
        auto l = load_lid(p, W, H, Z, max_dist, max_diam, step);
        std::optional<spectrum_colour> spectrum;
        bool folder = false;
        report_figure plane, solid;
        std::string why;
        if (l) {
            const auto spectra = p.parent_path() / "Spectral_distributions";
            std::error_code ec;
            folder = std::filesystem::is_directory(spectra, ec);
            if (folder)
                if (auto first = first_spectrum_in(spectra)) {
                    auto c = read_spectrum(*first, key_file);
                    if (c)
                        spectrum = std::move(*c);
                    else
                        why = "spectrum " + first->string() + ": " + c.err().what();
                }
            step(8);
            l->calc.typ_wykresu = kind;
            l->calc.dane_wykresu = data;
            plane = plane_figure(l->calc);
            solid = plot_3d_lid(l->calc.dense);
            step(9);
        } else {
            why = l.err().what();
        }
        safe_gui_call(self.data(), [self, l = std::move(l), spectrum = std::move(spectrum), folder, plane, solid,
                                    why, p]() mutable {
            if (!self) return;
            if (!why.empty()) viewer_log()->warn("{}: {}", p.string(), why);
            if (l) {
                for (const auto& n : l->notes) viewer_log()->info("{}: {}", p.string(), n);
                self->apply_loaded(std::move(*l), std::move(spectrum), folder, std::move(plane), std::move(solid));
                self->set_status("Success!");
            } else {
                self->set_status("Failed!");
            }
            if (self->progress_) self->progress_->close();
            self->worker_done();
        });
    });
}

void app_raprot::apply_loaded(loaded_lid l, std::optional<spectrum_colour> spectrum, bool spectrum_folder,
                              report_figure plane, report_figure solid) {
    loaded_ = std::move(l);
    output_folder_ = loaded_->path.parent_path();
    lamp_info_->fill(loaded_->calc.info);
    table_model_->set_table(loaded_->calc.as_read);
    {
        QSignalBlocker b(table_kind_);
        table_kind_->setCurrentIndex(0);
    }
    const auto& info = loaded_->calc.info;
    values_.power = info.power;
    values_.voltage = info.voltage;
    values_.current = info.current;
    values_.power_factor = info.factor;
    values_.flux = loaded_->flux.flux;
    values_.flux_10 = loaded_->flux.flux_10;
    values_.flux_50 = loaded_->flux.flux_50;
    values_.has_colour = loaded_->calc.as_read.has_colour();
    if (!values_.has_colour) values_.CCT = values_.Ra = values_.Rf = values_.Rg = 0;
    fill_plane_selectors();
    {
        QSignalBlocker b(polar_kind_), c(cart_kind_), d(lid3d_kind_);
        polar_kind_->setCurrentIndex(0);
        cart_kind_->setCurrentIndex(0);
        lid3d_kind_->setCurrentIndex(0);
    }
    spot_view_->set_figure(std::move(plane));
    lid3d_view_->set_figure(std::move(solid));
    draw_cartesian();
    draw_polar();
    tabs_->setCurrentIndex(2);
    draw_divergence_view();
    // Duv, x, y, u, v and R9 belong to the spectrum: reset with it.
    if (spectrum)
        apply_spectrum(*spectrum);
    else if (!spectrum_folder)
        clear_spectrum();
    emit loaded_changed();
}

void app_raprot::fill_plane_selectors() {
    std::vector<double> cs;
    const auto& read = loaded_->calc.as_read.c_angles;
    const double largest = read.empty() ? 0 : read.back();
    for (double c : loaded_->calc.completed.c_angles)
        if (c < 180 && c <= largest + 1e-9) cs.push_back(c);
    for (QComboBox* box : {polar_plane_, cart_plane_}) {
        QSignalBlocker b(box);
        box->clear();
        box->addItem("Select C plane");
        for (double c : cs) box->addItem(qs(report::plane_name(c)), c);
        box->setCurrentIndex(cs.empty() ? 0 : 1);
    }
}

std::optional<double> app_raprot::selected_plane(const QComboBox* box) const {
    const QVariant v = box->currentData();
    if (!v.isValid()) return std::nullopt;
    return v.toDouble();
}

void app_raprot::draw_polar() {
    if (!loaded_) return;
    const auto c = selected_plane(polar_plane_);
    if (!c) return;
    const bool xyz = polar_kind_->currentIndex() == 1;
    if (xyz && !loaded_->calc.completed.has_colour()) return;
    auto pic = polar_of(loaded_->calc.completed, *c, xyz);
    if (!pic) return;
    polar_view_->set_figure(pic->framed);
    flux_label_->setText(QStringLiteral("Flux: %1 lm").arg(loaded_->flux.flux, 0, 'f', 1));
    max_label_->setText(qs(report::maximum_text(loaded_->peak.i_max)));
    position_label_->setText(qs(report::position_text(loaded_->peak.c, loaded_->peak.gamma)));
    if (!xyz) save_polar_pictures();
}

void app_raprot::save_polar_pictures() {
    if (options_.report_folder.empty() || !loaded_) return;
    const auto c = selected_plane(polar_plane_);
    if (!c) return;
    auto pic = polar_of(loaded_->calc.completed, *c, false);
    if (!pic) return;
    const auto folder = options_.report_folder;
    // A worker writes them; the figures own copies of their data, so the views may go on drawing.
    std::erase_if(picture_workers_, [](picture_worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([pic = std::move(*pic), folder, done] {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!pic.bare.save_png(path_text(folder / "plot_polar_2.png"), 300))
            viewer_log()->warn("plot_polar_2.png not written in {}", folder.string());
        if (!pic.framed.save_png(path_text(folder / "plot_polar_3.png"), 300))
            viewer_log()->warn("plot_polar_3.png not written in {}", folder.string());
        done->store(true);
    });
    picture_workers_.push_back({std::move(t), done});
}

void app_raprot::draw_cartesian() {
    if (!loaded_) return;
    const auto c = selected_plane(cart_plane_);
    if (!c) return;
    const auto& t = loaded_->calc.completed;
    if (cart_kind_->currentIndex() == 1) {
        draw_xyz_cartesian(cart_plot_, t, *c);
        return;
    }
    auto jc = report::joined_planes(t, *c, t.candela);
    auto ha = report::half_angles_of(t, *c);
    if (!jc || !ha) return;
    std::vector<double> targets;
    const double lo = jc->angle.front(), hi = jc->angle.back();
    for (int i = 0; i < 300; ++i) targets.push_back(lo + (hi - lo) * i / 299.0);
    auto values = cubic_spline(jc->angle, jc->value, targets);
    cart_plot_->clearGraphs();
    cart_plot_->clearItems();
    auto* g = cart_plot_->addGraph();
    g->setData(QVector<double>(targets.begin(), targets.end()), QVector<double>(values.begin(), values.end()));
    g->setPen(QPen(Qt::red, 1));
    g->setBrush(QColor(255, 255, 0, int(0.35 * 255)));
    cart_plot_->xAxis->setRange(-ha->span, ha->span);
    double vmax = 1;
    for (double v : values) vmax = std::max(vmax, v);
    cart_plot_->yAxis->setRange(0, vmax * 1.05);
    cart_plot_->xAxis->setLabel("Gamma Angle [°]");
    cart_plot_->yAxis->setLabel("I [cd]");
    cart_plot_->replot();
    const double vals[] = {ha->y50_left, ha->y50_right, ha->y10_left, ha->y10_right};
    const char* names[] = {"y50_left=", "y50_right=", "y10_left=", "y10_right="};
    for (int i = 0; i < 4; ++i) half_labels_[std::size_t(i)]->setText(QString(names[i]) + qs(shortest(vals[i])) + "°");
}

void app_raprot::draw_spot() {
    if (!loaded_) return;
    spot_view_->set_figure(plane_figure(loaded_->calc));
}

void app_raprot::draw_divergence_view() {
    if (!loaded_) return;
    loaded_->divergence = report::updat_divegence_plot(loaded_->calc.completed, max_distance_, max_diameter_);
    draw_divergence(div_plot_, loaded_->divergence, max_distance_, max_diameter_);
}

void app_raprot::draw_3d() {
    if (!loaded_) return;
    const QString kind = lid3d_kind_->currentText();
    if (kind != "I [cd]" && !loaded_->calc.as_read.has_colour()) return;
    lid3d_view_->set_figure(solid_figure(loaded_->calc, kind));
}

void app_raprot::apply_plane_entries() {
    QLineEdit* entries[] = {w_entry_, h_entry_, z_entry_};
    double now[] = {4, 3, 5};
    if (loaded_) {
        now[0] = loaded_->calc.plane_W;
        now[1] = loaded_->calc.plane_H;
        now[2] = loaded_->calc.plane_distance;
    } else {
        for (int i = 0; i < 3; ++i)
            if (auto v = parse_entry(entries[i]->property("accepted").toString().toStdString())) now[i] = *v;
    }
    double next[3];
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const auto v = parse_entry(entries[i]->text().toStdString());
        const bool ok = v && (i < 2 ? plane_size_ok(*v) : plane_distance_ok(*v));
        next[i] = ok ? *v : now[i];
        if (!ok) entries[i]->setText(qs(shortest(now[i])));
        changed = changed || next[i] != now[i];
        entries[i]->setProperty("accepted", qs(shortest(next[i])));
    }
    if (!changed || !loaded_) return;
    loaded_->calc.recalculate(next[0], next[1], next[2]);
    draw_spot();
}

void app_raprot::apply_divergence_entries() {
    const auto d = parse_entry(max_diam_entry_->text().toStdString());
    const auto m = parse_entry(max_dist_entry_->text().toStdString());
    if (d && divergence_entry_ok(*d))
        max_diameter_ = *d;
    else
        max_diam_entry_->setText(qs(shortest(max_diameter_)));
    if (m && divergence_entry_ok(*m))
        max_distance_ = *m;
    else
        max_dist_entry_->setText(qs(shortest(max_distance_)));
    draw_divergence_view();
}

bool app_raprot::load_spectrum(const QString& path) {
    if (!path.endsWith(".sepctr")) return false;
    auto c = read_spectrum(fs_path(path), options_.key_file);
    if (!c) {
        viewer_log()->warn("{}: {}", path.toStdString(), c.err().what());
        show_info(qs(c.err().what()));
        return false;
    }
    apply_spectrum(*c);
    return true;
}

void app_raprot::apply_spectrum(const spectrum_colour& c) {
    spectrum_ = c;
    fill_colour(values_, c);
    const auto rows = spectrum_table_rows(c);
    for (std::size_t i = 0; i < rows.size(); ++i)
        colour_table_->setItem(int(i), 0, new QTableWidgetItem(qs(rows[i].second)));
    diagram_->set_source(c.x, c.y);
    if (c.tm30) {
        tm_fidelity_->update_plot(c.Rf_hj);
        tm_hue_->update_plot(c.Rhs_hj);
        tm_chroma_->update_plot(c.Rcs_hj);
    } else {
        tm_fidelity_->configure_plot();
        tm_hue_->configure_plot();
        tm_chroma_->configure_plot();
    }
}

void app_raprot::clear_spectrum() {
    spectrum_.reset();
    clear_colour(values_);
    colour_table_->clearContents();
    tm_fidelity_->configure_plot();
    tm_hue_->configure_plot();
    tm_chroma_->configure_plot();
    diagram_->set_source(0, 0);
}

void app_raprot::symmetrize() {
    if (!loaded_ || busy_) return;
    progress_ = new ProgressDialog(this, report::symmetrize_title);
    progress_->show();
    const auto cancel = progress_->cancel_token();
    const auto table = loaded_->calc.as_read;
    const loaded_lid base = *loaded_;
    const double max_dist = max_distance_, max_diam = max_diameter_;
    QPointer<app_raprot> self(this);
    run_worker([self, cancel, table, base, max_dist, max_diam] {
        auto progress = [self, cancel](int k, int total) {
            safe_gui_call(self.data(), [self, k, total] {
                if (self && self->progress_) {
                    self->progress_->set_text(qs(report::symmetrize_progress_text(k, total)));
                    self->progress_->set_progress(total > 0 ? double(k) / total : 0);
                }
            });
            return !cancel->load();
        };
        auto sym = report::do_symetrize_LID(table, progress);
        std::optional<loaded_lid> done;
        std::string why;
        if (sym) {
            auto r = reload_table(base, *sym, max_dist, max_diam);
            if (r)
                done = std::move(*r);
            else
                why = r.err().what();
        }
        report_figure plane, solid;
        if (done) {
            plane = plane_figure(done->calc);
            solid = plot_3d_lid(done->calc.dense);
        }
        safe_gui_call(self.data(), [self, sym_ok = sym.has_value(), done = std::move(done), why, plane,
                                    solid]() mutable {
            if (!self) return;
            if (self->progress_) self->progress_->close();
            self->worker_done();
            if (!sym_ok) {
                self->show_info(report::symmetrize_cancelled);
                return;
            }
            if (!done) {
                viewer_log()->warn("symmetrisation: {}", why);
                self->set_status("Failed!");
                return;
            }
            const auto spectrum = self->spectrum_;
            self->apply_loaded(std::move(*done), spectrum, true, std::move(plane), std::move(solid));
        });
    });
}

bool app_raprot::save_ies(const QString& path) {
    if (!loaded_) return false;
    QString p = path;
    const bool as_ldt = p.toLower().endsWith(".ldt");
    if (!as_ldt && !p.toLower().endsWith(".ies")) p += ".ies";
    const auto rows = report::generate_ies_to_save(loaded_->source.file, loaded_->calc.as_read);
    std::string text = report::ies_text_of(rows);
    if (as_ldt) {
        // The same table in EULUMDAT, through the one conversion the station uses everywhere.
        auto c = photometry::convert_bytes(text, false, true, fs_path(p).stem().string());
        if (!c) {
            viewer_log()->warn("{}: {}", p.toStdString(), c.err().what());
            return false;
        }
        text = std::move(c->text);
    }
    const auto st = write_file_atomic(fs_path(p), text);
    if (!st) viewer_log()->warn("{}: {}", p.toStdString(), st.err().what());
    return static_cast<bool>(st);
}

bool app_raprot::save_joined(const QString& path) {
    if (joined_rows_.empty()) return false;
    QString p = path;
    if (!p.toLower().endsWith(".ies")) p += ".ies";
    const auto st = write_file_atomic(fs_path(p), report::ies_text_of(joined_rows_));
    if (!st) viewer_log()->warn("{}: {}", p.toStdString(), st.err().what());
    return static_cast<bool>(st);
}

bool app_raprot::export_csv(const QString& path) {
    if (!loaded_) return false;
    const auto st = write_file_atomic(fs_path(path), csv_text(loaded_->calc.info, values_, loaded_->calc.as_read));
    if (!st) viewer_log()->warn("{}: {}", path.toStdString(), st.err().what());
    return static_cast<bool>(st);
}

bool app_raprot::load_fixture_image(const QString& path) {
    QImageReader::setAllocationLimit(image_allocation_limit_mb);
    QImageReader reader(path);
    const QByteArray fmt = reader.format().toLower();
    if (!QList<QByteArray>{"png", "jpeg", "jpg", "gif", "bmp"}.contains(fmt)) return false;
    QImage img = reader.read();
    if (img.isNull()) {
        viewer_log()->warn("{}: {}", path.toStdString(), reader.errorString().toStdString());
        return false;
    }
    fixture_image_ = img;
    fixture_image_path_ = path;
    picture_label_->setPixmap(QPixmap::fromImage(img.scaledToWidth(100, Qt::SmoothTransformation)));
    return true;
}

reports::report_record app_raprot::report_record() const {
    reports::report_record r;
    r.informacja_o_oprawie = fixture_text().toStdString();
    r.informacja_o_pomiarze = measurement_text().toStdString();
    r.luminaire_picture = fixture_image_path_.toStdString();
    r.odleglosc_dla_plaszczyzny = loaded_ ? loaded_->calc.plane_distance : 5;
    r.max_distance_diver = max_distance_;
    if (!loaded_) return r;
    r.lamp = loaded_->calc.info;
    r.ies_file = loaded_->path.filename().string();
    r.parametry_elekrryczne[1].value = shortest(values_.power);
    r.parametry_elekrryczne[2].value = shortest(values_.voltage);
    r.parametry_elekrryczne[3].value = shortest(values_.current);
    r.parametry_elekrryczne[5].value = shortest(values_.power_factor);
    r.lumen_uotput = values_.flux;
    r.lumen_uotput50 = values_.flux_50;
    r.lumen_uotput10 = values_.flux_10;
    r.czy_ies_color = values_.has_colour;
    if (spectrum_) {
        r.CCT = values_.CCT;
        r.Duv = values_.Duv;
        r.CIE_x = values_.x;
        r.CIE_y = values_.y;
        r.CIE_u = values_.u;
        r.CIE_v = values_.v;
        r.CRI_Ra = values_.Ra;
        r.CRI_R9 = values_.R9;
        r.TM30_Rf = values_.Rf;
        r.TM30_Rg = values_.Rg;
    }
    return r;
}

void app_raprot::load_half_space_file(const QString& path, bool upper) {
    const auto p = fs_path(path);
    if (busy_ || !is_viewer_file(p)) return;
    progress_ = new ProgressDialog(this, "Reading…");
    progress_->set_text(QStringLiteral("Step 0/%1").arg(half_space_steps));
    progress_->show();
    QPointer<app_raprot> self(this);
    run_worker([self, p, upper] {
        auto step = [self](int k) {
            safe_gui_call(self.data(), [self, k] {
                if (self && self->progress_)
                    self->progress_->set_text(QStringLiteral("Step %1/%2").arg(k).arg(half_space_steps));
            });
        };
        auto h = load_half_space(p, upper, step);
        safe_gui_call(self.data(), [self, h = std::move(h), upper, p]() mutable {
            if (!self) return;
            if (self->progress_) self->progress_->close();
            self->worker_done();
            if (!h) {
                viewer_log()->warn("{}: {}", p.string(), h.err().what());
                self->set_status("Failed!");
                return;
            }
            (upper ? self->upper_ : self->lower_) = std::move(*h);
            self->join_paths_[upper ? 1 : 0]->setText(path_text(p));
            self->rotation_ = 0.0;
            self->rotation_field_->setText("0.0");
            self->scale_ = false;
            self->scale_button_->setStyleSheet({});
            // The selector follows the lower file, else the upper one.
            const auto& shown = self->lower_ ? self->lower_->preview : self->upper_->preview;
            QSignalBlocker b(self->join_plane_);
            const QVariant was = self->join_plane_->currentData();
            self->join_plane_->clear();
            self->join_plane_->addItem("Select C plane");
            for (double c : shown.c_angles)
                if (c < 180) self->join_plane_->addItem(qs(report::plane_name(c)), c);
            const int at = was.isValid() ? self->join_plane_->findData(was) : -1;
            self->join_plane_->setCurrentIndex(at > 0 ? at : (self->join_plane_->count() > 1 ? 1 : 0));
            self->draw_join_previews();
            self->set_status("Success!");
        });
    });
}

void app_raprot::draw_join_previews() {
    const auto c = selected_plane(join_plane_);
    if (!c) return;
    const std::optional<report::lid_table> tables[] = {
        lower_ ? std::optional(lower_->preview) : std::nullopt, upper_ ? std::optional(upper_->preview) : std::nullopt,
        joined_ ? std::optional(report::uzupelnij_polplaszczyzny_C(*joined_)) : std::nullopt};
    for (int i = 0; i < 3; ++i) {
        if (tables[i])
            join_views_[std::size_t(i)]->set_figure(update_polar_plot_fig_ax_canvas(*tables[i], *c));
        else
            join_views_[std::size_t(i)]->clear();
    }
}

void app_raprot::join_360() {
    if (busy_ || !lower_ || !upper_) return;
    auto j = report::do_360_lid_form_two_spaes(lower_->source, upper_->source, rotation_, scale_);
    if (!j) {
        show_info(qs(j.err().message));
        return;
    }
    joined_ = std::move(*j);
    joined_rows_ = report::generate_ies_to_save(lower_->source.file, *joined_);
    draw_join_previews();
}

void app_raprot::toggle_scale() {
    if (busy_) return;
    scale_ = !scale_;
    scale_button_->setStyleSheet(scale_ ? "background-color: #1f6aa5; color: white;" : "");
    join_360();
}

void app_raprot::rotate(double delta) {
    if (busy_) return;
    auto r = report::step_rotation(rotation_, delta);
    if (!r) {
        show_info(qs(r.err().message));
        return;
    }
    rotation_ = *r;
    rotation_field_->setText(QString::number(rotation_, 'f', 1));
    join_360();
}

void app_raprot::closeEvent(QCloseEvent* e) {
    if (settings_) settings_->_save_settings_close();
    emit closing();
    hide();
    e->ignore();
}

}  // namespace station::gui
