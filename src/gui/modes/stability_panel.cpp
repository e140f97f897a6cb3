#include "gui/modes/stability_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "common/file_io.h"
#include "common/number_text.h"
#include "common/paths.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/modes/calibration_panel.h"
#include "gui/modes/measurement_modes.h"
#include "gui/modes/stability_plot.h"
#include "gui/plots/touch_nav.h"
#include "spectrometer/spectrometr_new.h"

namespace station::gui {

namespace fs = std::filesystem;

namespace {

constexpr const char* entry_labels[3] = {"➤  Step t [min]: ", "➤  Duration [min]: ", "➤  Measure Averaging of: "};

struct stat_texts {
    const char *max, *min, *delta, *mean, *unit;
};

stat_texts texts_of(stability_quantity q) {
    switch (q) {
        case stability_quantity::E:
            return {"➤  E_max = ", "➤  E_min = ", "➤  ΔE = ", "➤ from last N=5 : E_avg = ", " lx"};
        case stability_quantity::x:
            return {"➤  x_max = ", "➤  x_min = ", "➤  Δx = ", "➤ from last N=5 : x_avg = ", ""};
        case stability_quantity::y:
            return {"➤  y_max = ", "➤  y_min = ", "➤  Δy = ", "➤ from last N=5 : y_avg = ", ""};
        case stability_quantity::CCT:
            return {"➤  CCT_max = ", "➤  CCT_min = ", "➤  ΔCCT = ", "➤ from last N=5 : CCT_avg = ", " K"};
    }
    return {};
}

// Re-reads an entry on Return and on every key release.
class entry_watcher : public QObject {
public:
    entry_watcher(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyRelease) f_();
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> f_;
};

}  // namespace

stability_panel::stability_panel(App& app) : QObject(&app), app_(app) {
    // The driver outlives the panel; its clock paces the sequence as it paces the instrument.
    clock_ = std::shared_ptr<station::clock>(std::shared_ptr<void>{}, &app_.spectrometr->clk());
    points_ = std::make_unique<lid_point_reader>(*app_.spectrometr, clock_);
    reader_ = std::make_unique<point_stability_reader>(*app_.spectrometr, *points_, clock_);

    build_entries();
    build_view();

    stability_sequence::hooks h;
    h.log = [this](const std::string& s) {
        if (!info_) return;
        info_->moveCursor(QTextCursor::End);
        info_->insertPlainText(QString::fromStdString(s));
    };
    h.status = [this](const std::string& s, const std::string& colour) { app_.update_log_label(s, colour); };
    h.show_plot = [this] { show_plot(); };
    h.clear_plot = [this] {
        if (figure_) figure_->clear();
        update_data_in_frame_stability();
    };
    h.row_added = [this](const stability_row&) {
        add_row_to_plot();
        update_data_in_frame_stability();
    };
    h.show_spectrum = [this](const stability_reading& r) {
        auto* m = find_measurement_modes(app_);
        if (!m || r.wavelengths.empty()) return;
        if (app_.spectrometr->kanal.get() == "Channel 1")
            m->rysuj_channel_1(r.wavelengths, r.values);
        else
            m->rysuj_channel_2(r.wavelengths, r.values);
    };
    h.button = [this](bool running) {
        app_.czy_stability_custom = running;
        if (!start_button_) return;
        start_button_->setText(running ? QStringLiteral("STOP") : QStringLiteral("START"));
        set_button_colour(start_button_, running ? "darkgreen" : "grey30");
    };
    seq_ = std::make_unique<stability_sequence>(*reader_, clock_, std::move(h));
    app_.tick.stability = [this] { seq_->step(); };
}

stability_panel::~stability_panel() {
    app_.tick.stability = nullptr;
    app_.czy_stability_custom = false;
    seq_.reset();
    reader_.reset();
    points_.reset();
}

void stability_panel::build_entries() {
    QWidget* panel = app_.custom_sub_panel(QStringLiteral("Stability in Time"));
    if (!panel) return;
    start_button_ = panel->findChild<QPushButton*>(QStringLiteral("stability_start_button"));
    if (start_button_) connect(start_button_, &QPushButton::clicked, this, &stability_panel::do_stability_custom);
    if (auto* b = panel->findChild<QPushButton*>(QStringLiteral("stability_csv_button")))
        connect(b, &QPushButton::clicked, this, &stability_panel::do_save_stability_custom);
    if (auto* b = panel->findChild<QPushButton*>(QStringLiteral("stability_png_button")))
        connect(b, &QPushButton::clicked, this, &stability_panel::do_save_png_stability_custom);

    auto* col = qobject_cast<QVBoxLayout*>(panel->layout());
    if (!col) return;
    // The entries go above the buttons; "Show Plot" below them.
    static const char* names[3] = {"stability_step_entry", "stability_duration_entry", "stability_averaging_entry"};
    const QString initial[3] = {QStringLiteral("0.5"), QStringLiteral("10"), QStringLiteral("1")};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::fromUtf8(entry_labels[i]), panel), 1);
        auto* e = new QLineEdit(initial[i], panel);
        e->setObjectName(QString::fromLatin1(names[i]));
        e->setFixedWidth(80);
        row->addWidget(e);
        col->insertLayout(i, row);
        entries_[static_cast<std::size_t>(i)] = e;
        connect(e, &QLineEdit::returnPressed, this, [this, i] { read_entry(i); });
        e->installEventFilter(new entry_watcher(e, [this, i] { read_entry(i); }));
        app_.attach_number_keyboard(e);
    }
    auto* show = new QPushButton(QStringLiteral("Show Plot"), panel);
    show->setObjectName(QStringLiteral("stability_show_plot_button"));
    show->setMinimumHeight(40);
    connect(show, &QPushButton::clicked, this, &stability_panel::show_plot);
    const int csv_at = col->indexOf(panel->findChild<QPushButton*>(QStringLiteral("stability_png_button")));
    col->insertWidget(csv_at >= 0 ? csv_at + 1 : col->count(), show);
}

void stability_panel::read_entry(int i) {
    QLineEdit* e = entries_[static_cast<std::size_t>(i)];
    if (!e || !seq_) return;
    const std::string text = e->text().toStdString();
    if (i == 2) {
        if (auto v = parse_stability_averaging(text))
            seq_->N_average_stability = *v;
        else
            e->setText(QString::number(seq_->N_average_stability));
        return;
    }
    double& target = i == 0 ? seq_->step_t_stability : seq_->duration_t_stability;
    if (auto v = parse_stability_minutes(text))
        target = *v;
    else
        e->setText(QString::fromStdString(shortest(target)));
}

void stability_panel::build_view() {
    QWidget* page = app_.spectrum_area_page(QStringLiteral("stability"));
    if (!page) return;
    auto* col = qobject_cast<QVBoxLayout*>(page->layout());
    if (!col) col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    list_ = new QComboBox(page);
    list_->setObjectName(QStringLiteral("stability_data_list"));
    list_->addItems({QStringLiteral("-Data to draw-"), QStringLiteral("E"), QStringLiteral("x"), QStringLiteral("y"),
                     QStringLiteral("CCT")});
    connect(list_, &QComboBox::textActivated, this, &stability_panel::ustawienia_data_view_stability);
    top->addWidget(list_);
    top->addStretch(1);
    auto* hide = new QPushButton(QStringLiteral("Hide Plot"), page);
    hide->setObjectName(QStringLiteral("stability_hide_plot_button"));
    connect(hide, &QPushButton::clicked, this, &stability_panel::hide_plot);
    top->addWidget(hide);
    col->addLayout(top);

    figure_ = std::make_unique<stability_plot>(page);
    col->addWidget(figure_->widget(), 1);

    auto* bottom = new QHBoxLayout;
    auto* stats = new QVBoxLayout;
    for (std::size_t i = 0; i < stats_.size(); ++i) {
        stats_[i] = new QLabel(page);
        stats_[i]->setObjectName(QStringLiteral("stability_stat_%1").arg(i));
        stats->addWidget(stats_[i]);
    }
    bottom->addLayout(stats, 1);
    info_ = new QPlainTextEdit(page);
    info_->setObjectName(QStringLiteral("stability_info"));
    info_->setReadOnly(true);
    info_->setPlainText(QStringLiteral("INFORMATION:"));
    info_->setMaximumHeight(140);
    bottom->addWidget(info_, 1);
    col->addLayout(bottom);
    update_data_in_frame_stability();
}

void stability_panel::show_plot() {
    if (QWidget* page = app_.spectrum_area_page(QStringLiteral("stability"))) app_.spectrum_area()->setCurrentWidget(page);
}

void stability_panel::hide_plot() {
    app_.show_spectrum_view();
}

bool stability_panel::other_sequence_running() const {
    if (app_.czy_measure_dark || app_.czy_measure_base || app_.czy_measure_filter || app_.czy_pomiar_bryly ||
        app_.kalibracja_dmx || app_.pomiar_dmx || app_.czy_live)
        return true;
    if (app_.shell.measurement_running && app_.shell.measurement_running()) return true;
    if (auto* c = find_calibration_panel(app_); c && c->worker_running()) return true;
    return false;
}

void stability_panel::do_stability_custom() {
    if (!seq_->running() && other_sequence_running()) {
        app_.update_log_label(QStringLiteral("Stability measurement not started: a measurement is running."),
                              QStringLiteral("orange"));
        return;
    }
    for (int i = 0; i < 3; ++i) read_entry(i);
    seq_->do_stability_custom();
}

void stability_panel::add_row_to_plot() {
    if (figure_) figure_->row_added(seq_->tablica_stability());
}

void stability_panel::ustawienia_data_view_stability(const QString& choice) {
    const auto q = stability_quantity_from_text(choice.toStdString());
    if (!q || !figure_) return;
    figure_->set_quantity(seq_->tablica_stability(), *q);
    update_data_in_frame_stability();
}

void stability_panel::update_data_in_frame_stability() {
    static const std::vector<stability_row> none;
    const auto& rows = seq_ ? seq_->tablica_stability() : none;
    const stability_stats s = stability_statistics(rows, quantity());
    const stability_quantity q = quantity();
    const stat_texts t = texts_of(q);
    // Values as the series holds them: CCT whole, the others real (0.0 without data).
    const bool whole = q == stability_quantity::CCT && rows.size() > 1;
    const auto text = [whole](double v, bool real_anyway) {
        return whole && !real_anyway ? std::to_string(static_cast<long long>(std::llround(v))) : literal_real(v);
    };
    const std::string values[4] = {text(s.max, false), text(s.min, false), text(s.delta, false), text(s.mean, true)};
    const char* prefixes[4] = {t.max, t.min, t.delta, t.mean};
    for (std::size_t i = 0; i < stats_.size(); ++i)
        if (stats_[i]) stats_[i]->setText(QString::fromUtf8((std::string(prefixes[i]) + values[i] + t.unit).c_str()));
}

fs::path stability_panel::choose(bool png) {
    file_request r;
    r.save = true;
    r.caption = png ? QStringLiteral("Save as PNG") : QStringLiteral("Save as CSV");
    r.filter = png ? QStringLiteral("PNG files (*.png)") : QStringLiteral("CSV files (*.csv)");
    r.default_suffix = png ? QStringLiteral("png") : QStringLiteral("csv");
    if (choose_file_) return choose_file_(r);
    QFileDialog dialog(&app_, r.caption, QString::fromStdString(documents_folder().string()), r.filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(r.default_suffix);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return fs::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
    return {};
}

void stability_panel::do_save_stability_custom() {
    if (seq_->tablica_stability().size() <= 1) return;
    if (const fs::path f = choose(false); !f.empty()) save_csv_nazwa(f);
}

void stability_panel::do_save_png_stability_custom() {
    if (seq_->tablica_stability().size() <= 1) return;
    if (const fs::path f = choose(true); !f.empty()) save_png_nazwa(f);
}

bool stability_panel::save_csv_nazwa(const fs::path& file) {
    if (seq_->tablica_stability().size() <= 1) return false;
    if (auto st = write_file_atomic(file, stability_csv_text(seq_->tablica_stability())); !st) {
        app_.update_log_label("Stability data not written: " + st.err().what(), "orange");
        return false;
    }
    app_.update_log_label("Stability data written: " + file.filename().string(), "darkgreen");
    return true;
}

bool stability_panel::save_png_nazwa(const fs::path& file) {
    if (seq_->tablica_stability().size() <= 1 || !figure_) return false;
    QCustomPlot* p = figure_->widget();
    const int w = std::max(p->width(), 800), h = std::max(p->height(), 500);
    if (!p->savePng(QFile::decodeName(file.string().c_str()), w, h)) {
        app_.update_log_label("Stability plot not written: " + file.filename().string(), "orange");
        return false;
    }
    app_.update_log_label("Stability plot written: " + file.filename().string(), "darkgreen");
    return true;
}

stability_panel* find_stability_panel(const App& app) {
    return app.findChild<stability_panel*>(QString(), Qt::FindDirectChildrenOnly);
}

stability_panel* install_stability_panel(App& app) {
    if (auto* p = find_stability_panel(app)) return p;
    return new stability_panel(app);
}

void remove_stability_panel(App& app) {
    delete find_stability_panel(app);
}

}  // namespace station::gui
