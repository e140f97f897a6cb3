// Driver of the two-channel array spectrometer: owns the link, speaks the command protocol,
// keeps the connection alive with a check loop, reads and writes the device-memory records and
// carries the acquisition family and live loops.
//
// Threads. The window thread, the check loop, acquisition workers and the live loop call the
// driver. `_lock` serialises the check loop's alive check with triggers, channel-B reads and each
// live cycle. Every other exchange relies on the busy flag `czy_trwa_pomiar`, which keeps the check
// loop from sending its alive check; two workers must never drive the instrument at the same time
// (the window enforces it). Flags other threads read are atomics; texts sit behind their own small
// mutex (locked_text); the link itself is shared by pointer, so a thread that still holds it after
// the check loop dropped it only sees a closed link. Lock order: connect_mutex_, `_lock`,
// exchange_mutex_, ser_mutex_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "link/link.h"
#include "link/ports.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/processing.h"

namespace station {

// A text one thread writes and others read.
class locked_text {
public:
    locked_text() = default;
    explicit locked_text(std::string v) : v_(std::move(v)) {}
    locked_text(const locked_text&) = delete;
    locked_text& operator=(const locked_text&) = delete;
    locked_text& operator=(std::string v) {
        std::lock_guard l(m_);
        v_ = std::move(v);
        return *this;
    }
    std::string get() const {
        std::lock_guard l(m_);
        return v_;
    }
    operator std::string() const { return get(); }
    bool empty() const {
        std::lock_guard l(m_);
        return v_.empty();
    }
    friend bool operator==(const locked_text& a, std::string_view b) { return a.get() == b; }

private:
    mutable std::mutex m_;
    std::string v_;
};

struct spectrometr_options {
    // Per-user files folder; the calibration files are in its "Calibration_data" sub-folder.
    // Empty: no files are read and the defaults stay.
    std::filesystem::path files_folder;
    // Every pause and deadline of the driver goes through this clock (steady when null).
    std::shared_ptr<station::clock> clock;
    // Serial ports to look at (list_ports when null) and how a port name becomes a link
    // (make_link when null; TCP goes through it as "tcp://host:port").
    port_lister list_ports;
    link_factory make_link;
    bool load_calibration = true;
    // Construction connects and starts the check loop, as the station does; tests turn them off.
    bool connect_at_start = true;
    bool start_check_loop = true;
};

// Built-in address used until the main window applies the stored one.
inline constexpr const char* default_spectrometer_host = "192.168.4.1";

class spectrometr_new {
public:
    explicit spectrometr_new(spectrometr_options options = {});
    ~spectrometr_new();
    spectrometr_new(const spectrometr_new&) = delete;
    spectrometr_new& operator=(const spectrometr_new&) = delete;

    // ==== Connection and device state =======================================================

    std::atomic<bool> czy_connected{false};
    std::atomic<bool> czy_cnnected_by_wifi{false};
    std::atomic<bool> czy_plug_in{false};
    std::atomic<bool> czy_jest_port_serial{false};
    std::atomic<bool> czy_wifi_version{true};
    locked_text host{default_spectrometer_host};
    std::atomic<int> port{spectrometer::tcp_default_port};
    std::atomic<bool> czy_first_connect{true};
    locked_text SERIAL_NUMBER;
    locked_text seria_i_nazwa;
    std::atomic<bool> czy_zgodnosc_wsp_kalibracyjnych{true};
    locked_text kanal{"Channel 2"};
    std::atomic<long> time_1{200};
    std::atomic<long> time_2{200};
    long min_exprosure = spectrometer::min_exposure_us;
    long max_exporsure = spectrometer::max_exposure_us;
    std::atomic<bool> czy_auto_time{true};
    std::atomic<bool> czy_kalibracja{true};
    std::atomic<bool> czy_delete_dark{true};
    std::atomic<bool> czy_denosiing{true};
    std::atomic<bool> czy_trwa_pomiar{false};
    std::mutex _lock;
    std::atomic<bool> czy_loop{true};

    // The open link, or null. A copy stays valid after the driver drops it.
    std::shared_ptr<link> ser() const;
    void set_ser(std::shared_ptr<link> l);

    // Holds the busy flag for its lifetime (nests; any thread). Exchanges that do not take `_lock`
    // (the Wi-Fi configurator's) hold one so the check loop stays off the port.
    class busy_scope {
    public:
        explicit busy_scope(spectrometr_new& d);
        ~busy_scope();
        busy_scope(const busy_scope&) = delete;
        busy_scope& operator=(const busy_scope&) = delete;

    private:
        spectrometr_new& d_;
    };

    station::clock& clk() const { return *clock_; }

    // ==== Protocol operations ================================================================
    // Each holds the busy flag for its exchange. The channel, offset, serial-number and memory
    // commands let link errors through; the others return their failure value.

    std::string read_nazwa_i_seria();
    std::string read_serial_number();
    bool set_measure_channel_A_single();
    bool set_measure_channel_B_single();
    bool set_measure_channel_AB_single();
    void set_measure_channel_none();  // "K010000", not answered
    void change_offset_A(int value);
    void change_offset_B(int value);
    bool change_time(long t);
    bool change_TIME_1(long t);
    bool change_TIME_2(long t);
    long get_time();
    long get_TIME_1();
    long get_TIME_2();
    // Trigger under `_lock`; the unlocked form (no lock, no busy flag) serves the live loop.
    bool wyzol_pomiar_dla_ustalonego_trybu();
    bool wyzol_pomiar_dla_ustalonego_trybu_unlocked();
    // 288 counts or empty.
    std::vector<double> read_channel_A();
    std::vector<double> read_channel_B();            // under `_lock`, with the readiness poll
    std::vector<double> read_channel_B_unlocked();   // the same without the lock and busy flag

    // Wi-Fi mode of the instrument (over the USB link).
    void wifi_mode_off();
    std::string wifi_mode_on();  // the instrument's answer line

    // ==== Connection keeping =================================================================

    void connect();
    void connect_ser();
    void connect_wifi();
    void disconnect();
    void start_ping_thread();
    void end_ping_thread();
    void check_spectrometr_plug_in();
    // One pass of the check loop without its pause (the loop calls it every 2 s).
    void _check_once();
    bool check_loop_running() const { return check_running_.load(); }

    // ==== Device memory records ==============================================================

    static std::vector<std::string> float_to_hex_bytes(double value);
    static double hex_bytes_to_float(const std::vector<std::string>& bytes);

    std::string read_infor_eproomm(int address);
    void write_to_eproom(int address, int value);

    void zapis_wsp_1_do_eproom();
    void zapis_wsp_2_do_eproom();
    void zapis_dark_1_do_eproom();
    void zapis_dark_2_do_eproom();
    void zapis_wsp_wzorcowanie_1_do_eproom();
    void zapis_wsp_wzorcowanie_2_do_eproom();
    void zapis_wsp_wzorcowanie_2_do_eproom_dane(double t, const std::vector<double>& factors);

    std::vector<double> odczyt_wsp_2_do_eproom();
    // (a, b), or two empty values when the record is absent (b == 0).
    std::pair<std::optional<double>, std::optional<double>> odczyt_dark_2_do_eproom();
    // (time, 500 factors), or two empty values when the record is absent (time == 0).
    std::pair<std::optional<double>, std::optional<std::vector<double>>> odczyt_wsp_wzorcowanie_2_do_eproom();

    // ==== Spectrum acquisition: data model ===================================================
    // (acquisition.cpp, processing.*, calibration_data.*)

    std::vector<double> pomiar_1;
    std::vector<double> pomiar_2;
    std::vector<double> pomiar_2_usredniony;
    std::atomic<bool> ret{false};
    std::atomic<bool> ret_mulitple{false};
    std::atomic<bool> czy_break{false};
    std::atomic<bool> capture{false};
    // Frames that went into the last averaged result (ret_mulitple); fewer than asked for when
    // frames were missing.
    std::atomic<int> frames_averaged{0};

    // Pixel tables start at the defaults used while no coefficients are known.
    std::vector<double> tablica_dlugosci_1 = spectrometer::default_pixel_wavelengths_1();
    std::vector<double> tablica_dlugosci_2 = spectrometer::default_pixel_wavelengths_2();
    std::vector<double> tablica_dlugosci_1_co_1nm = spectrometer::wavelength_grid();
    std::vector<double> tablica_dlugosci_2_co_1nm = spectrometer::wavelength_grid();
    double przesuniecie_dl_2 = 0.0;

    std::vector<double> wsp_kali_1;
    std::vector<double> wsp_kali_2;
    double wsp_a_1 = 0.0;
    double wsp_b_1 = 0.0;
    double wsp_a_2 = 0.0;
    double wsp_b_2 = 0.0;
    double wsp_szumu_1 = 1.04;
    double wsp_szumu_2 = 1.04;
    double t_probkowania_kalibracyjny_1 = 0.0;
    double t_probkowania_kalibracyjny_2 = 0.0;
    std::vector<double> tablica_kalibracyjna_1;
    std::vector<double> tablica_kalibracyjna_2;
    std::vector<std::string> lista_czujnikow;
    std::vector<std::vector<double>> wartosci_kalibracyjne_czujnikow;
    std::string SENSOR_1;
    std::string SENSOR_2;
    std::atomic<bool> old_dark_method{false};

    std::atomic<long> time_1_to_set{200};
    std::atomic<long> time_2_to_set{200};
    std::atomic<bool> czy_set_new_time{false};
    std::atomic<int> N_live{1};

    // Guards pomiar_1, pomiar_2 and pomiar_2_usredniony while the live loop or a worker writes them.
    mutable std::mutex results_mutex;

    // ==== Spectrum acquisition: operations ===================================================

    void load_calibration_data();

    void measure_1_short_bez_kalibracji();
    void measure_2_short_bez_kalibracji();
    std::vector<double> measure_1_auto_short_bez_kalibracji();
    std::vector<double> measure_2_auto_short_bez_kalibracji();
    void measure_1_short();
    void measure_2_short();
    void measure_both_short();
    void measure_1_auto_short();
    void measure_2_auto_short(long time_max = spectrometer::max_exposure_us);
    void measure_2_auto_short_LID(long time_max = spectrometer::max_exposure_us);
    void measure_both_auto_short();
    void measure_1_short_mulitiple(int N);
    void measure_2_short_mulitiple(int N, long time_max = spectrometer::max_exposure_us);
    void measure_2_short_mulitiple_LID(int N, long time_max = spectrometer::max_exposure_us);
    std::vector<double> wzorcowanie_pomiaru_kanal_1(const std::vector<double>& raw, double t);
    std::vector<double> wzorcowanie_pomiaru_kanal_2(const std::vector<double>& raw, double t);

    void start_measure_1_loop();
    void start_measure_2_loop();
    void start_measure_both_loop();
    void measure_1_loop_short();
    void measure_2_loop_short();
    void measure_both_loop_short();
    // Waits for the live loop's thread after the window cleared `capture`.
    void join_live_loop();

    std::vector<double> update_live_average_2(const std::vector<double>& spectrum);
    void set_live_average_n(long n);
    void set_live_average_n(const std::string& n);

    void recalculate_tablica_dlugosci_1(const std::vector<double>& coefficients);
    void recalculate_tablica_dlugosci_2(const std::vector<double>& coefficients);

private:
    // ---- acquisition internals (acquisition.cpp) ----
    std::thread live_thread_;
    std::mutex live_mutex_;                         // guards live_history_
    std::deque<std::vector<double>> live_history_;  // the spectra of the live average

    // Trigger, wait the channel's integration time (x 1.1 channel 1, x 1.2 channel 2), read the
    // frame. Empty when disconnected or nothing came; the require_ forms raise instead.
    std::vector<double> acquire_frame_1();
    std::vector<double> acquire_frame_2();
    std::vector<double> require_frame_1();
    std::vector<double> require_frame_2();
    // One status query: whether the last frame is ready.
    bool frame_ready_once();
    // Channel 2's dark model: linear with `old_dark_method`, else the noise floor.
    spectrometer::dark_model dark_by_method_2() const;
    // The processing chain of channel 1 or 2 with the driver's options and calibration data; the
    // dark step and isolated-pixel removal need `czy_delete_dark`, calibration `czy_kalibracja`,
    // smoothing `czy_denosiing`. std::runtime_error when a step fails.
    std::vector<double> process_channel(int channel, const std::vector<double>& raw, spectrometer::dark_model dark,
                                        double dark_factor, double t_dark, double t_us, bool isolated,
                                        bool smooth_raw_first = false);
    // Writes pomiar_1 / pomiar_2 under results_mutex, then raises `flag` (release).
    void publish(int channel, std::vector<double> values, std::atomic<bool>& flag);
    void start_live_loop(void (spectrometr_new::*body)(), const char* thread_name);
    // ---- end of acquisition internals ----

    std::shared_ptr<link> require_link() const;  // link_error when there is none
    // One command and its reply line, atomic against every other exchange.
    std::string exchange(link& l, std::string_view command, bool discard_input);
    void send_only(link& l, std::string_view command);
    std::vector<double> read_frame(link& l, std::string_view command);
    bool select_channel(int which);
    void first_connection_setup(bool compare_coefficients);
    // Closes `l` and forgets it if it is still the driver's link.
    void drop_link(const std::shared_ptr<link>& l);
    void check_loop_body(std::stop_token st);
    bool sleep_unless_stopped(double seconds, const std::stop_token* st);
    void write_record(std::uint16_t start, const std::vector<double>& values);
    double read_value(std::uint16_t start, std::size_t index);

    spectrometr_options options_;
    std::shared_ptr<station::clock> clock_;
    port_lister list_ports_;
    link_factory make_link_;

    mutable std::mutex ser_mutex_;
    std::shared_ptr<link> ser_;
    // Makes each command-and-reply exchange atomic, so an alive check that raced past the busy
    // flag can never interleave with a worker's exchange. Taken after `_lock`.
    std::mutex exchange_mutex_;
    // One connection attempt at a time (window thread and check loop). Taken before `_lock`.
    std::recursive_mutex connect_mutex_;

    std::atomic<int> busy_depth_{0};
    int silent_checks_ = 0;  // check loop thread only (or the caller of _check_once)

    // Check loop: the thread, its stop request and an event the 2 s pause waits on.
    std::mutex check_mutex_;
    std::condition_variable check_cv_;
    std::atomic<bool> _stop_event{false};
    std::atomic<bool> check_running_{false};
    std::jthread check_thread_;
};

}  // namespace station
