// The window's frame: the grid of the mode bar, options bar, left column, spectrum area, results,
// side view, wavelength table and status line, with the shell's own controls. The panels and
// views of the other parts are pages of the stacks built here.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <filesystem>

#include "gui/app/app.h"
#include "gui/app/display_scale.h"
#include "gui/app/icons.h"
#include "gui/app/splash.h"
#include "gui/app/status_line.h"
#include "gui/app/theme.h"
#include "gui/dmx/install_fixture_control.h"
#include "gui/lid/install_lid_panel.h"
#include "gui/panels/mode_panels.h"
#include "gui/plots/wavelength_table.h"
#include "gui/settings/settings_window.h"

namespace station::gui {

namespace {

QFrame* panel_frame(QWidget* parent, const char* kind = "panel") {
    auto* f = new QFrame(parent);
    f->setProperty(kind, true);
    return f;
}

QLabel* header_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setProperty("header", true);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    set_role(l, "caption");
    return l;
}

// The integration-time display: µs below 1 ms, ms below 1 s, else s.
QString time_text(long us) {
    if (us < 1000) return QString::number(us) + QStringLiteral(" µs");
    if (us < 1000000) return QString::number(us / 1000.0, 'f', 2) + QStringLiteral(" ms");
    return QString::number(us / 1e6, 'f', 3) + QStringLiteral(" s");
}

// Images the options bar shows are read from the installation copy (working directory); the
// program's own drawing stands in when the file is missing.
QIcon installation_image(const char* name, QImage (*drawn)(int)) {
    const std::filesystem::path p = std::filesystem::path("files") / "Calibration_data" / "Images" / name;
    if (std::filesystem::exists(p)) return QIcon(QString::fromStdString(p.string()));
    return QIcon(QPixmap::fromImage(drawn(64)));
}

// A stack as tall as its current page (not its tallest), so that a scrolling column scrolls only
// when the shown panel needs it.
void fit_to_current_page(QStackedWidget* stack) {
    const int current = stack->currentIndex();
    for (int i = 0; i < stack->count(); ++i)
        stack->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                        i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    stack->updateGeometry();
}

void follow_current_page(QStackedWidget* stack) {
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, [stack] { fit_to_current_page(stack); });
}

}  // namespace

void App::build_widgets() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(6, 6, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);

    grid->addWidget(build_mode_bar(), 0, 0, 1, 6);
    if (splash_) splash_->set_progress(0.3, QStringLiteral("GUI Generating..."));
    grid->addWidget(build_options_bar(), 1, 0, 1, 5);
    grid->addWidget(build_left_column(), 2, 0, 9, 1);
    if (splash_) splash_->set_progress(0.5, QStringLiteral("GUI Generating..."));
    grid->addWidget(build_spectrum_area(), 2, 1, 9, 4);
    grid->addWidget(build_results_area(), 1, 5, 6, 1);
    if (splash_) splash_->set_progress(0.6, QStringLiteral("GUI Generating..."));
    grid->addWidget(build_side_view(), 7, 5, 4, 1);
    grid->addWidget(build_wavelength_table(), 11, 0, 1, 6);
    grid->addWidget(build_status_line(), 12, 0, 1, 6);
    if (splash_) splash_->set_progress(0.7, QStringLiteral("GUI Generating..."));

    // Rows 2 and 3 and the plot's columns take the spare space.
    grid->setRowStretch(2, 1);
    grid->setRowStretch(3, 1);
    for (int r = 7; r <= 10; ++r) grid->setRowMinimumHeight(r, 40);
    for (int c = 1; c <= 4; ++c) grid->setColumnStretch(c, 1);
    grid->setColumnMinimumWidth(0, scaled(300));
    grid->setColumnMinimumWidth(5, scaled(300));
    setCentralWidget(central);
}

QWidget* App::build_mode_bar() {
    auto* bar = panel_frame(this, "bar");
    bar->setObjectName(QStringLiteral("mode_bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 5, 6, 5);
    row->setSpacing(6);
    const auto make = [&](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, bar);
        b->setObjectName(name);
        b->setFixedHeight(40);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(b, 1);
        return b;
    };
    file_button = make(QStringLiteral("File"), QStringLiteral("file_button"));
    measure_button = make(QStringLiteral("Measure"), QStringLiteral("measure_button"));
    settings_button = make(QStringLiteral("Settings"), QStringLiteral("settings_button"));
    custom_button = make(QStringLiteral("Custom"), QStringLiteral("custom_button"));
    connect_button = make(QStringLiteral("Connect"), QStringLiteral("connect_button"));
    for (auto* b : {file_button, measure_button, custom_button}) b->setCheckable(true);
    for (auto* b : {file_button, measure_button, settings_button, custom_button, connect_button}) set_role(b, "mode");
    set_button_colour(connect_button, spectrometr && spectrometr->czy_plug_in ? "red" : "grey20");

    connect(file_button, &QPushButton::clicked, this, &App::click_file);
    connect(measure_button, &QPushButton::clicked, this, &App::click_measure);
    connect(custom_button, &QPushButton::clicked, this, &App::click_custom);
    connect(settings_button, &QPushButton::clicked, this, &App::open_settings_window);
    settings_button->installEventFilter(this);
    connect(connect_button, &QPushButton::clicked, this, &App::try_connect_spectrometr);
    // The mode buttons show the active mode.
    connect(this, &App::mode_changed, this, [this](const QString& mode) {
        file_button->setChecked(mode == QStringLiteral("File"));
        measure_button->setChecked(mode == QStringLiteral("Measure"));
        custom_button->setChecked(mode == QStringLiteral("Custom"));
    });
    return bar;
}

QWidget* App::build_options_bar() {
    auto* bar = panel_frame(this);
    bar->setObjectName(QStringLiteral("options_bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 10, 5);
    row->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Options"), bar);
    set_role(title, "title");
    row->addWidget(title);
    row->addSpacing(4);

    // Each option is a small caption over its control, so the whole bar fits beside the results
    // column on a 1280-pixel screen.
    const auto field = [&](const QString& text, QWidget* control, int stretch = 0) {
        auto* box = new QVBoxLayout;
        box->setSpacing(1);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(caption(text, bar));
        box->addWidget(control);
        row->addLayout(box, stretch);
    };
    const auto entry = [&](const QString& text, int width, const QString& name) {
        auto* e = new QLineEdit(text, bar);
        e->setObjectName(name);
        if (width > 0) e->setFixedWidth(width);
        e->setAlignment(Qt::AlignCenter);
        return e;
    };
    start_wav_entry = entry(QString::number(min_mavelenght_c), 56, QStringLiteral("start_wav_entry"));
    field(QStringLiteral("Start Wav.:"), start_wav_entry);
    end_wav_entry = entry(QString::number(max_mavelenght_c), 56, QStringLiteral("end_wav_entry"));
    field(QStringLiteral("End Wav.:"), end_wav_entry);
    step_combo = new QComboBox(bar);
    step_combo->setObjectName(QStringLiteral("step_combo"));
    step_combo->addItems({QStringLiteral("1 nm"), QStringLiteral("2 nm"), QStringLiteral("5 nm"),
                          QStringLiteral("10 nm"), QStringLiteral("20 nm")});
    step_combo->setEnabled(false);
    step_combo->setFixedWidth(78);
    field(QStringLiteral("Step [nm] :"), step_combo);
    time_display = entry(time_text(spectrometr ? spectrometr->time_2.load() : 200), 96, QStringLiteral("time_display"));
    time_display->setReadOnly(true);
    time_display->setFocusPolicy(Qt::NoFocus);
    field(QStringLiteral("Integration Time:"), time_display);

    live_checkbox = new QCheckBox(QStringLiteral("Live   "), bar);
    live_checkbox->setObjectName(QStringLiteral("live_checkbox"));
    set_role(live_checkbox, "bold");
    connect(live_checkbox, &QCheckBox::clicked, this, &App::measure_live_spectrometr_thread);
    row->addWidget(live_checkbox, 0, Qt::AlignBottom);

    navg_entry = new QLineEdit(bar);
    navg_entry->setObjectName(QStringLiteral("navg_entry"));
    navg_entry->setPlaceholderText(QStringLiteral("Insert N live to average"));
    navg_entry->setMinimumWidth(70);
    field(QStringLiteral("N_avg:"), navg_entry, 1);
    // A touch on these entries brings up the numeric keyboard.
    for (QLineEdit* e : {start_wav_entry, end_wav_entry, navg_entry}) attach_number_keyboard(e);

    if (czy_wifi_version) {
        ip_entry = entry(QString::fromStdString(spectrometr ? spectrometr->host.get() : std::string()), 120,
                         QStringLiteral("ip_entry"));
        connect(ip_entry, &QLineEdit::returnPressed, this, &App::set_ip);
        field(QStringLiteral("IP:"), ip_entry);
        set_ip_button = new QPushButton(QStringLiteral("SET  IP"), bar);
        set_ip_button->setObjectName(QStringLiteral("set_ip_button"));
        connect(set_ip_button, &QPushButton::clicked, this, &App::set_ip);
        row->addWidget(set_ip_button, 0, Qt::AlignBottom);
    }
    wifi_button = new QPushButton(bar);
    wifi_button->setObjectName(QStringLiteral("wifi_button"));
    wifi_button->setFixedSize(35, 35);
    wifi_button->setIcon(installation_image("wi-fi.png", draw_wifi_icon));
    wifi_button->setIconSize(QSize(25, 25));
    wifi_button->setToolTip(QStringLiteral("Wi-Fi"));
    set_role(wifi_button, "icon_button");
    set_button_colour(wifi_button, "grey30");
    wifi_button->setEnabled(czy_wifi_version);
    connect(wifi_button, &QPushButton::clicked, this, [this] {
        if (shell.open_wifi) shell.open_wifi();
    });
    row->addWidget(wifi_button, 0, Qt::AlignBottom);
    return bar;
}

QWidget* App::build_left_column() {
    auto* frame = panel_frame(this);
    frame->setObjectName(QStringLiteral("left_column"));
    frame->setMinimumWidth(scaled(300));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(8, 8, 8, 8);
    // The tallest panels (calibration, LID) are taller than the column on a 720-pixel screen: the
    // column scrolls instead of pushing the window beyond the screen.
    auto* scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("left_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left_stack_ = new QStackedWidget;
    left_stack_->setObjectName(QStringLiteral("left_stack"));
    scroll->setWidget(left_stack_);
    follow_current_page(left_stack_);
    scroll->viewport()->setAutoFillBackground(false);
    left_stack_->setAutoFillBackground(false);
    col->addWidget(scroll);

    empty_panel_ = new QWidget(left_stack_);
    empty_panel_->setObjectName(QStringLiteral("empty_panel"));
    left_stack_->addWidget(empty_panel_);

    const auto selector_page = [&](const QString& name, const QStringList& choices, QComboBox*& combo,
                                   QStackedWidget*& stack) {
        auto* page = make_panel_page(left_stack_, name);
        auto* pcol = static_cast<QVBoxLayout*>(page->layout());
        combo = new QComboBox(page);
        combo->setObjectName(name + QStringLiteral("_combo"));
        combo->addItems(choices);
        combo->setMinimumHeight(36);
        pcol->addWidget(combo);
        stack = new QStackedWidget(page);
        stack->setObjectName(name + QStringLiteral("_stack"));
        auto* none = new QWidget(stack);
        none->setObjectName(QStringLiteral("none"));
        stack->addWidget(none);
        follow_current_page(stack);
        pcol->addWidget(stack, 1);
        left_stack_->addWidget(page);
        return page;
    };
    measure_panel_ = selector_page(QStringLiteral("measure_panel"), measure_choices(czy_service_version),
                                   measure_combo, measure_stack_);
    custom_panel_ = selector_page(QStringLiteral("custom_panel"), custom_choices(), custom_combo, custom_stack_);
    connect(measure_combo, &QComboBox::textActivated, this, &App::change_measure_type);
    connect(custom_combo, &QComboBox::textActivated, this, &App::change_custom_type);
    left_stack_->setCurrentWidget(empty_panel_);
    return frame;
}

QWidget* App::build_spectrum_area() {
    auto* frame = panel_frame(this);
    frame->setObjectName(QStringLiteral("spectrum_frame"));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    spectrum_stack_ = new QStackedWidget(frame);
    spectrum_stack_->setObjectName(QStringLiteral("spectrum_stack"));

    auto* page = new QWidget(spectrum_stack_);
    page->setObjectName(QStringLiteral("spectrum"));
    auto* pcol = new QVBoxLayout(page);
    pcol->setContentsMargins(0, 0, 0, 0);
    pcol->addWidget(header_label(QStringLiteral("Spectral Distribution"), page));
    spectrum_stack_->addWidget(page);
    for (const char* name : {"goniometer", "moving_head", "stability"}) {
        auto* view = new QWidget(spectrum_stack_);
        view->setObjectName(QString::fromLatin1(name));
        new QVBoxLayout(view);
        spectrum_stack_->addWidget(view);
    }
    spectrum_stack_->setCurrentWidget(page);
    col->addWidget(spectrum_stack_);
    return frame;
}

QWidget* App::build_results_area() {
    results_frame = panel_frame(this, "result");
    results_frame->setObjectName(QStringLiteral("results_frame"));
    results_frame->setMinimumWidth(scaled(300));
    auto* col = new QVBoxLayout(results_frame);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    results_header = header_label(QStringLiteral("Parameters in range\n380nm - 780nm"), results_frame);
    results_header->setObjectName(QStringLiteral("results_header"));
    col->addWidget(results_header);
    results_slot_ = new QVBoxLayout;
    results_slot_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(results_slot_, 1);
    return results_frame;
}

QWidget* App::build_side_view() {
    auto* frame = panel_frame(this, "result");
    frame->setObjectName(QStringLiteral("side_view"));
    frame->setMinimumHeight(200);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    auto* selector = new QHBoxLayout;
    selector->setSpacing(2);
    side_buttons_ = new QButtonGroup(frame);
    side_buttons_->setExclusive(true);
    side_stack_ = new QStackedWidget(frame);
    side_stack_->setObjectName(QStringLiteral("side_stack"));
    const QStringList names = {QStringLiteral("CRI"),    QStringLiteral("Gamut"),  QStringLiteral("TM30 1"),
                               QStringLiteral("TM30 2"), QStringLiteral("TM30 3"), QStringLiteral("TM30 4")};
    for (const auto& n : names) {
        auto* b = new QPushButton(n, frame);
        b->setObjectName(QStringLiteral("side_") + n);
        b->setCheckable(true);
        b->setMinimumHeight(30);
        set_role(b, "segment");        side_buttons_->addButton(b);
        selector->addWidget(b, 1);
        connect(b, &QPushButton::clicked, this, [this, n] { select_side_view(n); });

        auto* page = new QWidget(side_stack_);
        page->setObjectName(n);
        auto* pcol = new QVBoxLayout(page);
        pcol->setContentsMargins(0, 0, 0, 0);
        side_stack_->addWidget(page);
    }
    col->addLayout(selector);
    col->addWidget(side_stack_, 1);
    select_side_view(QStringLiteral("CRI"));
    return frame;
}

QWidget* App::build_wavelength_table() {
    auto* frame = panel_frame(this);
    frame->setObjectName(QStringLiteral("wavelength_frame"));
    frame->setMinimumHeight(80);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(8, 6, 8, 6);
    col->setSpacing(4);
    auto* header = header_label(QStringLiteral("Results"), frame);
    header->setMaximumHeight(24);
    col->addWidget(header);
    wavelength_slot_ = col;
    return frame;
}

QWidget* App::build_status_line() {
    // One line of fixed height across the window: a long message is shortened on screen (the
    // whole text in its tooltip and in app.log) instead of widening the window's columns.
    log_label = new status_label(QStringLiteral("LOGS: "), this);
    log_label->setObjectName(QStringLiteral("log_label"));
    set_role(log_label, "log");
    log_label->setContentsMargins(8, 0, 8, 0);
    return log_label;
}

// ---- contents ---------------------------------------------------------------------------------
// The panels and the plain views the frame holds. They are not seen before the window is shown,
// so they are made in finish_construction, while the window waits to be shown.

void App::fill_contents() {
    if (filled_) return;
    filled_ = true;

    // The File panel and the sub-panels under the two selectors.
    file_panel_ = make_file_panel(left_stack_);
    left_stack_->insertWidget(1, file_panel_);
    for (const auto& c : measure_choices(czy_service_version).mid(1)) {
        if (QWidget* sub = make_measure_sub_panel(c, measure_stack_)) {
            sub->setProperty("choice", c);
            measure_stack_->addWidget(sub);
        }
    }
    for (const auto& c : custom_choices().mid(1)) {
        if (QWidget* sub = make_custom_sub_panel(c, custom_stack_)) {
            sub->setProperty("choice", c);
            if (auto* gonio = sub->findChild<QPushButton*>(QStringLiteral("open_goniometer_button")))
                connect(gonio, &QPushButton::clicked, this, &App::open_goniometr_window);
            custom_stack_->addWidget(sub);
        }
    }
    install_fixture_control(*this, options_.paths.FILES_DIR / "calibrated_fixtures.json");
    install_lid_panel(*this);
    left_stack_->setCurrentWidget(empty_panel_);
    for (QStackedWidget* stack : {left_stack_, measure_stack_, custom_stack_}) fit_to_current_page(stack);

    // The plain spectrum plot: the figure before any spectrum.
    QWidget* page = spectrum_area_page(QStringLiteral("spectrum"));
    auto* pcol = static_cast<QVBoxLayout*>(page->layout());
    spectrum_plot = new QCustomPlot(page);
    spectrum_plot->setObjectName(QStringLiteral("spectrum_plot"));
    spectrum_plot->setBackground(named_colour("plot_bg"));
    spectrum_plot->axisRect()->setBackground(Qt::black);
    const QColor axes = named_colour("plot_axes");
    for (QCPAxis* a : {spectrum_plot->xAxis, spectrum_plot->yAxis}) {
        a->setBasePen(QPen(axes));
        a->setTickPen(QPen(axes));
        a->setSubTickPen(QPen(axes));
        a->setTickLabelColor(axes);
        a->setLabelColor(axes);
        a->grid()->setPen(QPen(QColor(60, 60, 60), 0, Qt::DotLine));
    }
    spectrum_plot->xAxis->setRange(360, 800);
    spectrum_plot->yAxis->setRange(0, 70000);
    spectrum_plot->xAxis->setLabel(QStringLiteral("Wavelength [nm]"));
    pcol->addWidget(spectrum_plot, 1);

    // The parameter table before any measurement: the colour display part fills the values.
    auto* table = new QTreeWidget(results_frame);
    table->setObjectName(QStringLiteral("parameter_table"));
    table->setColumnCount(3);
    table->setHeaderHidden(true);
    table->setRootIsDecorated(false);
    table->setAlternatingRowColors(true);
    table->setFocusPolicy(Qt::NoFocus);
    table->setUniformRowHeights(true);
    set_role(table, "tree_small");
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const char* labels[] = {"X: ", "Y: ", "Z: ", "x: ", "y: ", "u: ", "v: ",
                            "L: ", "a: ", "b: ", "CCT: ", "Duv: ", "Peak [nm]: ", "Dominant: "};
    for (int i = 0; i < 14; ++i) {
        auto* item = new QTreeWidgetItem(table, {QStringLiteral("  %1.").arg(i + 1), QString::fromLatin1(labels[i]),
                                                 QStringLiteral("-")});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    table->header()->setStretchLastSection(true);
    table->setColumnWidth(0, 44);
    table->setColumnWidth(1, 110);
    results_slot_->addWidget(table);

    // The CRI page before any measurement: Ra and R1 ... R14 in their colours.
    {
        auto* cri = new QTreeWidget(side_stack_);
        cri->setObjectName(QStringLiteral("cri_table"));
        cri->setColumnCount(2);
        cri->setHeaderHidden(true);
        cri->setRootIsDecorated(false);
        cri->setFocusPolicy(Qt::NoFocus);
        cri->setUniformRowHeights(true);
        set_role(cri, "tree_small");
        const char* colours[] = {"#F2B99E", "#CEB152", "#80BA4C", "#00A8A6", "#009FDE", "#0086CD", "#A594C6",
                                 "#E99BC1", "#E60036", "#FFFF00", "#00895E", "#003C95", "#F4E8DB", "#006044"};
        auto* ra = new QTreeWidgetItem(cri, {QStringLiteral("  Ra: "), QStringLiteral("-")});
        for (int c = 0; c < 2; ++c) ra->setBackground(c, QColor(64, 64, 64));
        for (int i = 0; i < 14; ++i) {
            auto* item = new QTreeWidgetItem(cri, {QStringLiteral("  R%1: ").arg(i + 1), QStringLiteral("-")});
            for (int c = 0; c < 2; ++c) {
                item->setBackground(c, QColor(colours[i]));
                item->setForeground(c, Qt::black);
            }
        }
        cri->header()->setStretchLastSection(true);
        cri->setColumnWidth(0, 90);
        side_view_page(QStringLiteral("CRI"))->layout()->addWidget(cri);
    }

    // The one-row wavelength table.
    auto* table_view = new gui::wavelength_table(this);
    table_view->setObjectName(QStringLiteral("wavelength_table"));
    wavelength_table = table_view;
    wavelength_table->setFixedHeight(80);
    wavelength_slot_->addWidget(wavelength_table);
}

// ---- page access --------------------------------------------------------------------------------

QWidget* App::left_panel(const std::string& mode) const {
    const_cast<App*>(this)->fill_contents();
    if (mode == "File") return file_panel_;
    if (mode == "Measure") return measure_panel_;
    if (mode == "Custom") return custom_panel_;
    return empty_panel_;
}

namespace {

QWidget* page_by_choice(QStackedWidget* stack, const QString& choice) {
    if (!stack) return nullptr;
    for (int i = 0; i < stack->count(); ++i)
        if (stack->widget(i)->property("choice").toString() == choice) return stack->widget(i);
    return nullptr;
}

QWidget* page_by_name(QStackedWidget* stack, const QString& name) {
    if (!stack) return nullptr;
    for (int i = 0; i < stack->count(); ++i)
        if (stack->widget(i)->objectName() == name) return stack->widget(i);
    return nullptr;
}

}  // namespace

// The sub-panels may be asked for before the window has filled itself (a test, a part installing
// itself early): they are then made at once.
QWidget* App::measure_sub_panel(const QString& choice) const {
    const_cast<App*>(this)->fill_contents();
    return page_by_choice(measure_stack_, choice);
}
QWidget* App::custom_sub_panel(const QString& choice) const {
    const_cast<App*>(this)->fill_contents();
    return page_by_choice(custom_stack_, choice);
}
QWidget* App::spectrum_area_page(const QString& name) const { return page_by_name(spectrum_stack_, name); }
QWidget* App::side_view_page(const QString& name) const { return page_by_name(side_stack_, name); }

void App::select_side_view(const QString& name) {
    if (QWidget* page = side_view_page(name)) side_stack_->setCurrentWidget(page);
    for (auto* b : side_buttons_->buttons()) b->setChecked(b->text() == name);
}

}  // namespace station::gui
