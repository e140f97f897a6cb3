// The live view's part of the measurement modes: drawing the live loop's newest result, the
// N_avg entry, and the short poll that picks up every frame while the live view runs.
//
// The live loop raises the driver's `ret` after each frame and never waits for the window, so a
// frame that is not taken before the next one comes is lost. The tick comes every 50 ms; at short
// integration times the loop delivers far more often. While the live view runs, a 1 ms poll on
// the window thread takes each frame as it comes: it clears `ret` before reading the spectrum, so
// a frame that lands during the read raises the flag again and is drawn on the next pass. Drawing
// only updates the plot's data; the plot repaints at most 25 times a second.
#include <QLineEdit>

#include "gui/app/app.h"
#include "gui/modes/measurement_modes.h"
#include "gui/modes/modes_rules.h"

namespace station::gui {

void measurement_modes::on_mode_changed(const QString& mode) {
    if (mode == QStringLiteral("live"))
        live_timer_.start();
    else
        live_timer_.stop();
}

void measurement_modes::live_poll() {
    if (!app_.czy_live) {
        live_timer_.stop();
        return;
    }
    if (app_.spectrometr->ret.exchange(false, std::memory_order_acq_rel)) draw_live_frame();
}

void measurement_modes::draw_live_frame() {
    const spectrometr_new& d = *app_.spectrometr;
    const std::string kanal = d.kanal.get();
    std::vector<double> wl1, v1, wl2, v2;
    {
        std::lock_guard lock(d.results_mutex);
        if (kanal != "Channel 2") {
            wl1 = d.tablica_dlugosci_1_co_1nm;
            v1 = d.pomiar_1;
        }
        if (kanal != "Channel 1") {
            wl2 = d.tablica_dlugosci_2_co_1nm;
            v2 = kanal == "Channel 2" && app_.czy_live && d.N_live > 1 ? d.pomiar_2_usredniony : d.pomiar_2;
        }
    }
    if (kanal == "Channel 1") {
        rysuj_channel_1(wl1, v1);
    } else if (kanal == "Both") {
        rysuj_channel_both(wl1, v1, wl2, v2);
    } else {
        rysuj_channel_2(wl2, v2);
        update_tme();
    }
    ++live_frames_drawn_;
    emit live_frame_drawn();
}

void measurement_modes::change_n_live_spectr() {
    QLineEdit* e = app_.navg_entry;
    if (!e) return;
    if (const auto n = parse_n_live(e->text()); n && *n >= 1)
        app_.spectrometr->set_live_average_n(*n);
    else if (!e->text().trimmed().isEmpty() && e->text().trimmed() != QString::number(app_.spectrometr->N_live.load()))
        app_.update_log_label(minimum_refusal(QStringLiteral("N_avg"), 1), QStringLiteral("orange"));
    e->setText(QString::number(app_.spectrometr->N_live.load()));
    app_.close_number_keyboard(e);
}

}  // namespace station::gui
