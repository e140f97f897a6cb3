// Driver of the two-channel array spectrometer: owns the link, speaks the command protocol,
// keeps the connection alive with a check loop, reads and writes the device-memory records and
// carries the acquisition family and live loops.
//
// Exchanges. Every command that is answered goes through one exchange: what arrived before the
// command is discarded, and only a line of the reply form the command gets is its answer (its
// lower-case letter; for frames also the length rule, see protocol.h). Other lines are dropped and
// counted, never returned. After an exchange that did not end with its answer (a time-out, a
// wrong line) the link is out of step: a late reply may still be on its way. The next exchange
// then first sends an identification and waits for its reply; replies come in order, so once it
// has come every earlier command has been answered or never will be, and the stream is in step
// again. A frame is therefore never taken from a request made before the current trigger.
//
// Connection. `czy_connected` is raised only when a connection's set-up (identification with the
// "SPEKTROMETR" marker, serial number, offsets, channel, time, coefficient comparison) is complete;
// until then the new link is not published (ser() is empty), so no other thread can talk to the
// instrument during the set-up. A device that does not identify as a spectrometer is refused.
// A reconnection to the same instrument restores the channel and integration time in force before.
//
// Threads. The window thread, the check loop, acquisition workers and the live loop call the
// driver. `_lock` serialises the check loop's alive check with triggers, channel-B reads and each
// live cycle. Every other exchange relies on the busy flag `czy_trwa_pomiar`, which keeps the check
// loop from sending its alive check; two workers must never drive the instrument at the same time
// (the window enforces it; measuring() tells it whether one does). Flags other threads read are
// atomics; texts sit behind their own small mutex (locked_text); the link itself is shared by
// pointer, so a thread that still holds it after the check loop dropped it only sees a closed link.
// The calibration acquisitions use is an immutable snapshot (calibration()); the public calibration
// attributes below belong to the window thread, which calls apply_calibration() after changing
// them directly. Lock order: connect_mutex_, `_lock`, exchange_mutex_, ser_mutex_.
//
// Shutting down (shutdown(), the destructor) ends every wait of the check loop, the live loop and
// the acquisitions at once; exchanges then fail at once.
#pragma once

#include <atomic>
#include <limits>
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
#include "spectrometer/protocol.h"
#include "spectrometer/calibration_set.h"
#include "spectrometer/failure_log.h"
#include "spectrometer/processing.h"
#include "spectrometer/protocol_constants.h"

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
    // Clock time (s) at which the last frame of either channel was started; NaN before the first.
    std::atomic<double> last_frame_started{std::numeric_limits<double>::quiet_NaN()};
    long min_exprosure = spectrometer::min_exposure_us;
    long max_exporsure = spectrometer::max_exposure_us;
    std::atomic<bool> czy_auto_time{true};
    std::atomic<bool> czy_kalibracja{true};
    std::atomic<bool> czy_delete_dark{true};
    std::atomic<bool> czy_denosiing{true};
    std::atomic<bool> czy_trwa_pomiar{false};
    std::mutex _lock;
    std::atomic<bool> czy_loop{true};

    // The open link, or null. A copy stays valid after the driver drops it. A link given to
    // set_ser() is taken to be in step (nothing of an earlier exchange on its way).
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

    // ==== What the window asks =================================================================

    // A measurement (any acquisition of the family below) or a live loop holds the instrument.
    // Settings that change the instrument or the calibration wait while this is true.
    bool measuring() const { return acquisitions_.load() > 0; }
    // The integration time the instrument has now as far as the driver knows (µs; 0 before the
    // first time was set or read): the last time it accepted or reported.
    long instrument_time() const { return instrument_time_.load(); }
    // Connections lost so far (cable, silence, peer closed, link error) and why the last one was;
    // the window says it once per loss.
    long connection_losses() const { return losses_.load(); }
    std::string lost_reason() const { return lost_reason_.get(); }
    // Why the last live loop stopped on its own (the instrument went away); empty when it was
    // stopped by clearing `capture`.
    std::string live_stop_reason() const { return live_stop_reason_.get(); }
    // Why the last connection attempt did not connect (a refused foreign device, no answer, a
    // connection error); empty once connected.
    std::string connection_problem() const { return connection_problem_.get(); }
    // Counts successful connections (a reconnection gives a new number).
    long connection_id() const { return connection_id_.load(); }
    // Reply lines dropped for not being the answer, and resynchronisations after faults.
    long dropped_replies() const { return dropped_replies_.load(); }
    long resynchronisations() const { return resyncs_.load(); }

    // Ends the live loop and the check loop and closes the link; every wait in progress ends and
    // later exchanges fail at once. The destructor calls it; the window may call it earlier, before
    // it joins its measurement workers.
    void shutdown();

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

    // The calibration acquisitions use now (never null).
    std::shared_ptr<const spectrometer::calibration_set> calibration() const;
    // Publishes the calibration attributes above as the new snapshot. The driver's own mutators
    // (load_calibration_data, recalculate_*, the calibration-record adoption) call it.
    void apply_calibration();

private:
    // ---- acquisition internals (acquisition.cpp) ----
    std::thread live_thread_;
    std::mutex live_mutex_;                         // guards live_history_
    std::deque<std::vector<double>> live_history_;  // the spectra of the live average

    // What one acquisition works with, taken once at its start.
    struct acquisition_setup {
        std::shared_ptr<const spectrometer::calibration_set> cal;
        bool delete_dark = true;
        bool calibrate = true;
        bool smooth = true;
        spectrometer::dark_model dark_2 = spectrometer::dark_model::noise_floor;  // by `old_dark_method`
    };
    acquisition_setup take_setup() const;
    // Holds measuring() true for its lifetime (nests).
    class acquisition_scope {
    public:
        explicit acquisition_scope(const spectrometr_new& d) : d_(d) { d_.acquisitions_.fetch_add(1); }
        ~acquisition_scope() { d_.acquisitions_.fetch_sub(1); }
        acquisition_scope(const acquisition_scope&) = delete;
        acquisition_scope& operator=(const acquisition_scope&) = delete;

    private:
        const spectrometr_new& d_;
    };

    // Trigger, wait the channel's integration time (x 1.1 channel 1, x 1.2 channel 2), read the
    // frame. Empty when disconnected or nothing came; the require_ forms raise instead.
    std::vector<double> acquire_frame_1();
    std::vector<double> acquire_frame_2();
    std::vector<double> require_frame_1();
    std::vector<double> require_frame_2();
    // One status query: whether the last frame is ready.
    bool frame_ready_once();
    // The processing chain of channel 1 or 2 with the options and calibration of `s`; the dark
    // step and isolated-pixel removal need `czy_delete_dark`, calibration `czy_kalibracja`,
    // smoothing `czy_denosiing`. `linear_factor`: the channel's 1.04 on the linear dark level
    // (false: 1). std::runtime_error when a step fails.
    std::vector<double> process_channel(const acquisition_setup& s, int channel, const std::vector<double>& raw,
                                        spectrometer::dark_model dark, bool linear_factor, double t_dark,
                                        double t_us, bool isolated, bool smooth_raw_first = false) const;
    // A pause of the acquisitions: ends early on shutdown or when the instrument is gone.
    void acquisition_pause(double seconds);
    // Whether a live loop started on connection `id` may go on; stops it with a reason otherwise.
    bool live_may_continue(long id);
    void stop_live(const std::string& reason);
    // Writes pomiar_1 / pomiar_2 under results_mutex, then raises `flag` (release).
    void publish(int channel, std::vector<double> values, std::atomic<bool>& flag);
    void start_live_loop(void (spectrometr_new::*body)(), const char* thread_name);
    // ---- end of acquisition internals ----

    // The link exchanges use: a connection's own link on the thread running its set-up (not yet
    // published), else the driver's.
    std::shared_ptr<link> current_link() const;
    std::shared_ptr<link> require_link() const;  // link_error when there is none
    // One command and its answer (see the file comment), atomic against every other exchange;
    // nothing when no answer came. Link errors pass through; link_error when shutting down.
    std::optional<std::string> exchange(link& l, std::string_view command);
    std::optional<std::string> exchange_locked(link& l, std::string_view command, spectrometer::reply_form form,
                                               bool in_step);
    // Brings an out-of-step link back in step (see the file comment); false when no identification
    // was answered within the link's time-out.
    bool resync_locked(link& l);
    // A command nothing is read for; the link is out of step afterwards.
    void send_only(link& l, std::string_view command);
    std::vector<double> read_frame(link& l, std::string_view command);
    bool select_channel(int which);
    // Offsets, channel, time; on a first connection also the coefficient comparison (USB).
    void connection_setup(bool usb);
    // Whether an identification marks a spectrometer; logs and counts the refusal otherwise.
    bool accept_identification(const std::string& identification, const std::string& where, bool usb);
    // Makes `l` the driver's link and raises `czy_connected` (the set-up is done).
    void publish_connection(const std::shared_ptr<link>& l, bool wifi);
    // Closes `l` and forgets it if it is still the driver's link.
    void drop_link(const std::shared_ptr<link>& l);
    // The connection went away: drop the link, say why once.
    void connection_lost(const std::shared_ptr<link>& l, const std::string& reason);
    // A link error met by an exchange outside the check loop: the instrument is gone.
    void link_failed(const std::shared_ptr<link>& l, const std::exception& e);
    void check_loop_body(std::stop_token st);
    bool sleep_unless_stopped(double seconds, const std::stop_token* st);
    // A pause of a connection set-up: false when it was cut short by shutdown or disconnect().
    bool setup_pause(double seconds, long abort_gen);
    bool stopping() const { return closing_.load(); }
    void write_record(std::uint16_t start, const std::vector<double>& values);
    double read_value(std::uint16_t start, std::size_t index);

    spectrometr_options options_;
    std::shared_ptr<station::clock> clock_;
    port_lister list_ports_;
    link_factory make_link_;

    mutable std::mutex ser_mutex_;
    std::shared_ptr<link> ser_;
    std::shared_ptr<link> setup_link_;  // the link of a set-up in progress, so shutdown can close it
    // Makes each command-and-reply exchange atomic, so an alive check that raced past the busy
    // flag can never interleave with a worker's exchange. Taken after `_lock`.
    std::mutex exchange_mutex_;
    // One connection attempt at a time (window thread and check loop). Taken before `_lock`.
    std::recursive_mutex connect_mutex_;

    const link* in_step_with_ = nullptr;  // the link whose last exchange got its answer (exchange_mutex_)

    std::atomic<int> busy_depth_{0};
    mutable std::atomic<int> acquisitions_{0};
    std::atomic<bool> closing_{false};
    std::atomic<long> abort_gen_{0};  // disconnect() and shutdown() end a set-up in progress
    std::atomic<long> connection_id_{0};
    std::atomic<long> instrument_time_{0};
    std::atomic<long> losses_{0};
    std::atomic<long> dropped_replies_{0};
    std::atomic<long> resyncs_{0};
    locked_text lost_reason_;
    locked_text live_stop_reason_;
    locked_text connection_problem_;

    mutable std::mutex calibration_mutex_;
    std::shared_ptr<const spectrometer::calibration_set> calibration_;
    void apply_calibration_locked();  // under calibration_mutex_

    // One line per run of failures (see failure_log.h).
    spectrometer::failure_log trigger_log_{"spectrometer", "trigger"};
    spectrometer::failure_log frame_log_{"spectrometer", "frame read"};
    spectrometer::failure_log time_log_{"spectrometer", "integration time exchange"};
    spectrometer::failure_log usb_log_{"spectrometer", "USB connection"};
    spectrometer::failure_log wifi_log_{"spectrometer", "Wi-Fi connection"};
    std::atomic<int> silent_checks_{0};  // the check loop's count; a connection resets it

    // Check loop: the thread, its stop request and an event the 2 s pause waits on.
    std::mutex check_mutex_;
    std::condition_variable check_cv_;
    std::atomic<bool> _stop_event{false};
    std::atomic<bool> check_running_{false};
    std::jthread check_thread_;
};

}  // namespace station
