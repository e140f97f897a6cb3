// The tick (main_function) and the connection keeping of the window.
//
// The tick runs its steps in a fixed order, each through tick_step_runner (an escaping exception
// is recorded once and the other steps still run), and always schedules its successor 50 ms
// after it returns, whatever the steps did.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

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

    // 1. Connection check, at most once a second.
    steps_.run("connection", [this] { connection_step(); });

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
        if (!spectrometr->czy_cnnected_by_wifi && !spectrometr->czy_zgodnosc_wsp_kalibracyjnych &&
            !czy_otoworzono_okno_info)
            show__info(QStringLiteral("Incorrect calibration data!\n\n Do you want to download? "), true);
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
