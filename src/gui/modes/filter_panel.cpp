/*
 * Connects the filter measurement controls to a filter_transmission sequence and draws its results
 * on the shared spectrum plot. Button clicks go through a busy check into the sequence, the tick
 * advances it by calling step, and the sequence answers through hooks that write the log, colour
 * the buttons, draw and beep. The constructor fills the hooks before it builds the sequence, and
 * sets the tick last because the tick dereferences it. Results stay in the sequence, so drawing
 * and CSV export read them from there whenever they are asked for. The panel is a child of App and
 * is found through App's child list.
 */
#include "gui/modes/filter_panel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "common/file_io.h"
#include "common/paths.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/modes/beep.h"
#include "gui/modes/calibration_panel.h"
#include "gui/modes/measurement_modes.h"
#include "gui/plots/spectrum_plot.h"

namespace station::gui {

namespace fs = std::filesystem;

namespace {

// Clears both the property and the style sheet, then repolishes so that style rules keyed on the
// property are evaluated again. Null is accepted because the panel's buttons may not have been
// found.
void normal_colour(QPushButton* b) {
    if (!b) return;
    b->setProperty("colour", QString());
    b->setStyleSheet(QString());
    repolish(b);
}

}  // namespace

filter_panel::filter_panel(App& app) : QObject(&app), app_(app) {
    QWidget* panel = app_.measure_sub_panel(QStringLiteral("-- Filter Measurements --"));
    if (panel) {
        base_button_ = panel->findChild<QPushButton*>(QStringLiteral("measure_base_button"));
        filter_button_ = panel->findChild<QPushButton*>(QStringLiteral("measure_filter_button"));
        info_ = panel->findChild<QPlainTextEdit*>(QStringLiteral("filter_info"));
        if (base_button_) connect(base_button_, &QPushButton::clicked, this, &filter_panel::measure_base);
        if (filter_button_)
            connect(filter_button_, &QPushButton::clicked, this, &filter_panel::measure_filter);
        if (auto* b = panel->findChild<QPushButton*>(QStringLiteral("calculate_curve_button")))
            connect(b, &QPushButton::clicked, this, &filter_panel::calculate_curve);
        if (auto* b = panel->findChild<QPushButton*>(QStringLiteral("filter_export_button")))
            connect(b, &QPushButton::clicked, this, &filter_panel::export_csv);
    }
    filter_transmission::hooks h;
    h.log = [this](const std::string& s) {
        if (!info_) return;
        // Text is inserted at the cursor, which a click in the box can move, so the cursor goes to
        // the end first. No newline is added here; line breaks have to come in the text.
        info_->moveCursor(QTextCursor::End);
        info_->insertPlainText(QString::fromStdString(s));
    };
    h.status = [this](const std::string& s, const std::string& colour) { app_.update_log_label(s, colour); };
    h.draw_reading = [this](const std::vector<double>& nm, const std::vector<double>& v) {
        if (auto* m = find_measurement_modes(app_)) m->rysuj_channel_2(nm, v);
        // Lets the plot repaint between readings, while clicks and keys stay queued so that a
        // button cannot re-enter the sequence from inside this hook.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    h.draw_results = [this] { draw_filter_results(); };
    h.beep = [this](int hz, int ms) {
        // Tested at each beep, so a beeper set after construction still takes effect.
        if (beep_)
            beep_(hz, ms);
        else
            beep(hz, ms);
    };
    h.button = [this](filter_transmission::run r, bool running) {
        QPushButton* b = r == filter_transmission::run::base ? base_button_ : filter_button_;
        if (running)
            set_button_colour(b, "darkgreen");
        else
            normal_colour(b);
        // Both flags are derived from the sequence's own state, not from the arguments, so at most
        // one is true, and the sequence must update running() before it calls this hook.
        app_.czy_measure_base = seq_->running() == filter_transmission::run::base;
        app_.czy_measure_filter = seq_->running() == filter_transmission::run::filter;
    };
    h.hide_lines = [this] {
        if (auto* m = find_measurement_modes(app_)) {
            m->hide_line_1();
            m->hide_line_2();
            m->hide_line_3();
        }
    };
    seq_ = std::make_unique<filter_transmission>(*app_.spectrometr, std::move(h));
    app_.tick.filter = [this] { seq_->step(); };
    // Called before the window takes the new measurement type: the filter curves leave with the
    // filter type, and come back when it is chosen again.
    app_.shell.hide_filter_lines = [this] {
        // The type is read twice: here while the old one still stands, and again from the event
        // loop once the window has taken the new one. Choosing the same type again changes
        // nothing. With the panel as the timer's context, the delayed call is dropped if the panel
        // is deleted first.
        const bool was_filter = app_.wybrany_typ_pomiaru == "-- Filter Measurements --";
        QTimer::singleShot(0, this, [this, was_filter] {
            const bool is_filter = app_.wybrany_typ_pomiaru == "-- Filter Measurements --";
            if (is_filter && !was_filter) {
                draw_filter_results();
            } else if (was_filter && !is_filter) {
                if (auto* m = find_measurement_modes(app_)) {
                    m->hide_line_1();
                    m->hide_line_2();
                    m->hide_line_3();
                }
            }
        });
    };
}

// Both callbacks capture this panel, so they must be cleared before it goes.
filter_panel::~filter_panel() {
    app_.tick.filter = nullptr;
    app_.shell.hide_filter_lines = nullptr;
}

// Covers work outside this panel's own sequence; callers check that one first.
bool filter_panel::other_sequence_running() const {
    if (app_.czy_measure_dark || app_.czy_stability_custom || app_.czy_pomiar_bryly) return true;
    if (app_.shell.measurement_running && app_.shell.measurement_running()) return true;
    if (auto* c = find_calibration_panel(app_); c && c->worker_running()) return true;
    return false;
}

void filter_panel::measure_base() {
    // Stopping is always allowed; a start waits for whatever else drives the instrument.
    if (seq_->running() == filter_transmission::run::none && other_sequence_running()) {
        app_.update_log_label(QStringLiteral("Filter measurement not started: a measurement is running."),
                              QStringLiteral("orange"));
        return;
    }
    seq_->measure_base();
}

void filter_panel::measure_filter() {
    // Same gate as measure_base. If either filter run is in progress the check is skipped and the
    // sequence decides what the press means.
    if (seq_->running() == filter_transmission::run::none && other_sequence_running()) {
        app_.update_log_label(QStringLiteral("Filter measurement not started: a measurement is running."),
                              QStringLiteral("orange"));
        return;
    }
    seq_->measure_filter();
}

void filter_panel::calculate_curve() {
    seq_->calculate_curve();
}

void filter_panel::draw_filter_results() {
    auto* m = find_measurement_modes(app_);
    if (!m) return;
    spectrum_plot* plot = m->displays().views.plot;
    if (!plot) return;
    // Rows come in pairs, wavelengths at 2c and values at 2c + 1: 0 and 1 for Base, 2 and 3 for
    // Base + Filter, 4 and 5 for Filter.
    const auto& rows = seq_->tablica_wynikow_filter();
    const auto positive = [](const std::vector<double>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0) > 0;
    };
    // Each spectrum over its own maximum; no division by a zero maximum.
    const auto scaled = [](const std::vector<double>& v) {
        const double mx = v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        std::vector<double> out(v);
        if (mx > 0)
            for (double& x : out) x /= mx;
        return out;
    };
    const QColor colours[3] = {named_colour("white"), named_colour("grey"), named_colour("yellow")};
    const QString labels[3] = {QStringLiteral("Base"), QStringLiteral("Base + Filter"),
                               QStringLiteral("Filter")};
    for (int c = 0; c < 3; ++c) {
        const auto& nm = rows[static_cast<std::size_t>(2 * c)];
        // The wavelengths decide whether a result exists: an empty or all-zero row sums to 0, and
        // its curve is zeroed so that no older one remains.
        if (!positive(nm)) {
            plot->zero_curve(c, spectrum_plot::channel_2_grid(), colours[c]);
            continue;
        }
        const auto& v = rows[static_cast<std::size_t>(2 * c + 1)];
        // Base and Base + Filter are scaled separately, so {50, 200, 100} is drawn as {0.25, 1,
        // 0.5} and their heights cannot be compared with each other. Filter is drawn with its
        // values unchanged.
        plot->set_curve(c, nm, c < 2 ? scaled(v) : v, colours[c], labels[c]);
    }
    plot->set_y_top(1.1);
    plot->set_legend_visible(true);
    if (auto* cp = plot->customplot())
        cp->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    plot->request_replot();
}

void filter_panel::export_csv() {
    file_request r;
    r.save = true;
    r.caption = QStringLiteral("Export CSV");
    r.filter = QStringLiteral("CSV files (*.csv)");
    r.default_suffix = QStringLiteral("csv");
    fs::path f;
    if (choose_file_) {
        f = choose_file_(r);
    } else {
        QFileDialog dialog(&app_, r.caption, QString::fromStdString(documents_folder().string()), r.filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(r.default_suffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            f = fs::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
    }
    // A cancelled dialog leaves the path empty, and nothing is written or reported.
    if (!f.empty()) export_csv_nazwa(f);
}

bool filter_panel::export_csv_nazwa(const fs::path& file) {
    if (auto st = write_file_atomic(file, seq_->csv_text(std::chrono::system_clock::now())); !st) {
        app_.update_log_label("Filter results not written: " + st.err().what(), "orange");
        return false;
    }
    app_.update_log_label("Filter results written: " + file.filename().string(), "darkgreen");
    return true;
}

filter_panel* find_filter_panel(const App& app) {
    return app.findChild<filter_panel*>(QString(), Qt::FindDirectChildrenOnly);
}

filter_panel* install_filter_panel(App& app) {
    // A second panel would replace the first one's callbacks and connect the same buttons twice,
    // so an existing one is returned.
    if (auto* p = find_filter_panel(app)) return p;
    return new filter_panel(app);
}

// Call this while App is still whole: the destructor writes to App's members, which are gone by
// the time Qt deletes remaining children. Without a panel it does nothing.
void remove_filter_panel(App& app) {
    delete find_filter_panel(app);
}

}  // namespace station::gui
