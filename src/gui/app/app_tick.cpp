// The tick (main_function) and the connection keeping of the window.
//
// The tick runs its steps in a fixed order, each through tick_step_runner (an escaping exception
// is recorded once and the other steps still run), and always schedules its successor 50 ms
// after it returns, whatever the steps did.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "common/log.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"

namespace station::gui {

namespace {

// Restarts the tick when main_function leaves, by any path.
struct reschedule_guard {
    std::function<void()> f;
    ~reschedule_guard() { f(); }
};

}  // namespace

void App::schedule_tick() {
    if (!closing_) tick_timer_.start(50);
}

void App::main_function() {
    reschedule_guard guard{[this] { schedule_tick(); }};
    ++tick_count_;
    if (!spectrometr) return;

    // The steps, in order. The names are those recorded with a failure.
    struct step {
        const char* name;
        bool when;
        std::function<void()>* hook;
    };

    // 1. Connection check, at most once a second; a live loop that ended by itself; settings
    //    that waited for the end of a measurement.
    steps_.run("connection", [this] { connection_step(); });
    if (czy_live) steps_.run("live_watch", [this] { live_watch_step(); });
    steps_.run("settings", [this] { settings_step(); });

    // 2. Mode "Custom": LID (goniometer window open), moving-head calibration and measurement,
    //    stability.
    if (co_robimy == "Custom") {
        const step custom[] = {
            {"lid", !window_goniometr.isNull(), &tick.lid},
            {"dmx_calibration", kalibracja_dmx, &tick.dmx_calibration},
            {"dmx_measurement", pomiar_dmx, &tick.dmx_measurement},
            {"stability", czy_stability_custom, &tick.stability},
        };
        for (const auto& s : custom)
            if (s.when && *s.hook) steps_.run(s.name, *s.hook);
    }

    // 3. Mode "Measure": dark current, filter, redraw of the last spectrum.
    if (co_robimy == "Measure") {
        const step measure[] = {
            {"dark", czy_measure_dark, &tick.dark},
            {"filter", wybrany_typ_pomiaru == "-- Filter Measurements --", &tick.filter},
            {"measurement_redraw", wybrany_typ_pomiaru == "-- Measurements --" && czy_zmieniono_podglad,
             &tick.measurement_redraw},
        };
        for (const auto& s : measure)
            if (s.when && *s.hook) steps_.run(s.name, *s.hook);
    }

    // 4. A loaded spectrum after a view change.
    if (czy_zmieniono_podglad && co_robimy == "load") {
        steps_.run("load_redraw", [this] {
            if (tick.load_redraw) tick.load_redraw();
            czy_zmieniono_podglad = false;
        });
    }

    // 5. Live refresh.
    if (czy_live || (czy_zmieniono_podglad && co_robimy != "Measure"))
        steps_.run("live_refresh", [this] { live_refresh_step(); });
    // 6. The guard schedules the next tick.
}

void App::connection_step() {
    // The Settings button follows the instrument's holder at every tick, so that it is never
    // offered while a worker measures.
    if (settings_button) {
        const QString locked = settings_locked_reason();
        settings_button->setEnabled(locked.isEmpty());
        settings_button->setToolTip(locked);
    }
    const double t = now();
    if (t - time_spect_conn <= 1.0) return;
    time_spect_conn = t;
    if (window_wifi && wifi.take_new_ip) {
        if (auto ip = wifi.take_new_ip()) {
            spectrometr->host = *ip;
            update_add_file();
            if (ip_entry) ip_entry->setText(QString::fromStdString(*ip));
        }
    }
    connect_spectrometr();
    if (wifi_button)
        set_button_colour(wifi_button, spectrometr->czy_connected && spectrometr->czy_cnnected_by_wifi ? "darkgreen"
                                                                                                       : "grey30");
    // The display follows the instrument's time (automatic time, the live loop, a reconnection).
    if (shell.refresh_time) shell.refresh_time();
}

void App::live_watch_step() {
    // The driver clears `capture` when its live loop ends by itself (a failure, the instrument
    // gone): the window must not go on showing a live view that no longer runs.
    if (spectrometr->capture.load()) return;
    const bool lost = !spectrometr->czy_connected.load();
    stop_live();
    const QString why = lost ? QStringLiteral("Live view stopped: the spectrometer does not answer.")
                             : QStringLiteral("Live view stopped: the measurement failed (details in app.log).");
    logging::get()->warn("live loop ended by itself ({})", lost ? "not connected" : "connected");
    update_log_label(why, QStringLiteral("orange"));
}

void App::live_refresh_step() {
    if (set_new_times) {
        spectrometr->time_1_to_set = new_time_1;
        spectrometr->time_2_to_set = new_time_2;
        spectrometr->czy_set_new_time = true;
        set_new_times = false;
    }
    // The flag is taken before the spectrum is read: a frame that lands meanwhile raises it again
    // instead of being cleared unseen.
    if (spectrometr->ret.exchange(false)) {
        if (tick.live_draw) tick.live_draw();
    }
    to_live = now();
    czy_zmieniono_podglad = false;
}

// ---- connection -----------------------------------------------------------------------------

void App::connect_spectrometr() {
    if (!czy_try_connect || !spectrometr || !connect_button) return;
    if (spectrometr->czy_connected) {
        connect_button->setText(QStringLiteral("Connected"));
        set_button_colour(connect_button, "darkgreen");
        seen_connected_ = true;
        remember_device();
        // Asked once per connection: after "Yes" the download takes a while, and the question
        // must not come back every second until it has ended.
        if (!spectrometr->czy_cnnected_by_wifi && !spectrometr->czy_zgodnosc_wsp_kalibracyjnych &&
            !czy_otoworzono_okno_info && !calibration_asked_) {
            calibration_asked_ = true;
            show__info(QStringLiteral("Incorrect calibration data!\n\n Do you want to download? "), true);
        }
        if (window_wifi) {
            if (spectrometr->czy_cnnected_by_wifi) {
                if (wifi.withdraw_port) wifi.withdraw_port();
            } else if (wifi.has_port && !wifi.has_port()) {
                if (wifi.give_port) wifi.give_port();
            }
        }
    } else {
        connect_button->setText(QStringLiteral("Not Connected"));
        set_button_colour(connect_button, "red");
        if (czy_live) stop_live();
        if (window_wifi && wifi.withdraw_port) wifi.withdraw_port();
        calibration_asked_ = false;
        if (seen_connected_) {
            // Said once per loss; it also replaces a "done" that no longer holds.
            seen_connected_ = false;
            update_log_label(QStringLiteral("Error comunication with spectrometer.Waiting  for reconnect."),
                             QStringLiteral("orange"));
        }
    }
}

void App::try_connect_spectrometr() {
    czy_try_connect = !czy_try_connect;
    if (czy_try_connect) {
        spectrometr->start_ping_thread();
        connect_spectrometr();
    } else {
        spectrometr->end_ping_thread();
        connect_button->setText(QStringLiteral("Not Connected"));
        set_button_colour(connect_button, "grey30");
        // Switched off by the user: not a loss to report, and a new connection asks again.
        seen_connected_ = false;
        calibration_asked_ = false;
    }
}

void App::reconect_spectrometr() {
    if (auto l = spectrometr->ser()) l->close();
    spectrometr->set_ser(nullptr);
    spectrometr->czy_connected = false;
    spectrometr->czy_cnnected_by_wifi = false;
    spectrometr->connect();
}

}  // namespace station::gui
