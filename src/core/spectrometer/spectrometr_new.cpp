// Connection keeping and the command exchanges of the spectrometer driver. The acquisition family
// lives in acquisition.cpp, the device-memory records in memory_records_driver.cpp.
#include "spectrometer/spectrometr_new.h"

#include <chrono>

#include "common/error_hooks.h"
#include "common/log.h"
#include "spectrometer/memory_records.h"
#include "spectrometer/protocol.h"

namespace station {

namespace sp = spectrometer;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("spectrometer"); }

// Polls of the readiness query are bounded by time; this caps them as well, in case the clock
// does not move (a manual clock in a test) while the instrument keeps answering "not ready".
constexpr int max_status_polls = 5000;

}  // namespace

// ---- construction -------------------------------------------------------------------------

spectrometr_new::spectrometr_new(spectrometr_options options) : options_(std::move(options)) {
    clock_ = options_.clock ? options_.clock : std::make_shared<steady_clock>();
    list_ports_ = options_.list_ports ? options_.list_ports : port_lister([] { return list_ports(); });
    make_link_ = options_.make_link ? options_.make_link
                                    : link_factory([](const std::string& name) { return make_link(name); });
    if (options_.load_calibration) load_calibration_data();
    if (options_.connect_at_start) connect();
    if (options_.start_check_loop) {
        czy_loop = true;
        _stop_event = false;
        check_running_ = true;
        check_thread_ = start_jthread("spectrometer-check", [this](std::stop_token st) { check_loop_body(st); });
    }
}

spectrometr_new::~spectrometr_new() {
    czy_loop = false;
    _stop_event = true;
    if (check_thread_.joinable()) {
        check_thread_.request_stop();
        check_thread_.join();
    }
    capture = false;
    if (live_thread_.joinable()) live_thread_.join();
    if (auto l = ser()) l->close();
}

// ---- link and busy flag ---------------------------------------------------------------------

std::shared_ptr<link> spectrometr_new::ser() const {
    std::lock_guard l(ser_mutex_);
    return ser_;
}

void spectrometr_new::set_ser(std::shared_ptr<link> l) {
    std::lock_guard g(ser_mutex_);
    ser_ = std::move(l);
}

std::shared_ptr<link> spectrometr_new::require_link() const {
    auto l = ser();
    if (!l) throw link_error("spectrometer not connected");
    return l;
}

void spectrometr_new::drop_link(const std::shared_ptr<link>& l) {
    if (!l) return;
    l->close();
    std::lock_guard g(ser_mutex_);
    if (ser_ == l) ser_.reset();
}

spectrometr_new::busy_scope::busy_scope(spectrometr_new& d) : d_(d) {
    d_.busy_depth_.fetch_add(1);
    d_.czy_trwa_pomiar = true;
}

spectrometr_new::busy_scope::~busy_scope() {
    if (d_.busy_depth_.fetch_sub(1) == 1) d_.czy_trwa_pomiar = false;
}

std::string spectrometr_new::exchange(link& l, std::string_view command, bool discard_input) {
    std::lock_guard x(exchange_mutex_);
    if (discard_input) l.reset_input_buffer();
    l.write(command);
    return l.readline();
}

void spectrometr_new::send_only(link& l, std::string_view command) {
    std::lock_guard x(exchange_mutex_);
    l.write(command);
}

// ---- protocol operations ----------------------------------------------------------------------

std::string spectrometr_new::read_nazwa_i_seria() {
    busy_scope busy(*this);
    try {
        auto l = ser();
        if (!l) return {};
        // Input left over from the Wi-Fi mode switch must not be taken for the answer.
        const auto text = sp::parse_text_reply(exchange(*l, sp::cmd_identify, true));
        return text ? *text : std::string();
    } catch (const std::exception& e) {
        log()->warn("identification failed: {}", e.what());
        return {};
    }
}

std::string spectrometr_new::read_serial_number() {
    busy_scope busy(*this);
    auto l = require_link();
    const auto text = sp::parse_text_reply(exchange(*l, sp::cmd_serial_number, true));
    return text ? *text : std::string();
}

bool spectrometr_new::select_channel(int which) {
    busy_scope busy(*this);
    auto l = require_link();
    const auto c = static_cast<sp::channel_selection>(which);
    if (exchange(*l, sp::encode_select_channel(c), false).empty()) return false;
    kanal = std::string(sp::channel_name(c));
    return true;
}

bool spectrometr_new::set_measure_channel_A_single() { return select_channel(static_cast<int>(sp::channel_selection::a)); }
bool spectrometr_new::set_measure_channel_B_single() { return select_channel(static_cast<int>(sp::channel_selection::b)); }
bool spectrometr_new::set_measure_channel_AB_single() {
    return select_channel(static_cast<int>(sp::channel_selection::both));
}

void spectrometr_new::set_measure_channel_none() {
    busy_scope busy(*this);
    auto l = require_link();
    send_only(*l, sp::cmd_channel_none);
}

void spectrometr_new::change_offset_A(int value) {
    busy_scope busy(*this);
    auto l = require_link();
    exchange(*l, sp::encode_offset_a(static_cast<std::uint16_t>(value)), false);
}

void spectrometr_new::change_offset_B(int value) {
    busy_scope busy(*this);
    auto l = require_link();
    exchange(*l, sp::encode_offset_b(static_cast<std::uint16_t>(value)), false);
}

bool spectrometr_new::change_time(long t) {
    busy_scope busy(*this);
    try {
        auto l = ser();
        if (!l) return false;
        return !exchange(*l, sp::encode_set_time(t), true).empty();
    } catch (const std::exception& e) {
        log()->warn("setting the integration time failed: {}", e.what());
        return false;
    }
}

bool spectrometr_new::change_TIME_1(long t) {
    if (!czy_connected || t < min_exprosure || t > max_exporsure) return false;
    if (!change_time(t)) return false;
    time_1 = t;
    return true;
}

bool spectrometr_new::change_TIME_2(long t) {
    if (!czy_connected || t < min_exprosure || t > max_exporsure) return false;
    if (!change_time(t)) return false;
    time_2 = t;
    return true;
}

long spectrometr_new::get_time() {
    busy_scope busy(*this);
    try {
        if (auto l = ser()) {
            if (const auto t = sp::parse_time_reply(exchange(*l, sp::cmd_read_time, true))) return *t;
        }
    } catch (const std::exception& e) {
        log()->warn("reading the integration time failed: {}", e.what());
    }
    return time_2;
}

long spectrometr_new::get_TIME_1() {
    if (czy_connected) {
        const long t = get_time();
        time_1 = t;
        time_2 = t;
    }
    return time_1;
}

long spectrometr_new::get_TIME_2() {
    if (czy_connected) {
        const long t = get_time();
        time_1 = t;
        time_2 = t;
    }
    return time_2;
}

bool spectrometr_new::wyzol_pomiar_dla_ustalonego_trybu() {
    std::lock_guard g(_lock);
    busy_scope busy(*this);
    return wyzol_pomiar_dla_ustalonego_trybu_unlocked();
}

bool spectrometr_new::wyzol_pomiar_dla_ustalonego_trybu_unlocked() {
    try {
        auto l = ser();
        return l && !exchange(*l, sp::cmd_trigger, false).empty();
    } catch (const std::exception& e) {
        log()->warn("trigger failed: {}", e.what());
        return false;
    }
}

std::vector<double> spectrometr_new::read_frame(link& l, std::string_view command) {
    auto f = sp::parse_frame(exchange(l, command, true));
    if (!f) {
        log()->warn("frame rejected: {}", f.err().what());
        return {};
    }
    return std::move(f->counts);
}

std::vector<double> spectrometr_new::read_channel_A() {
    busy_scope busy(*this);
    try {
        auto l = ser();
        return l ? read_frame(*l, sp::cmd_read_frame_a) : std::vector<double>{};
    } catch (const std::exception& e) {
        log()->warn("reading channel A failed: {}", e.what());
        return {};
    }
}

std::vector<double> spectrometr_new::read_channel_B() {
    std::lock_guard g(_lock);
    busy_scope busy(*this);
    return read_channel_B_unlocked();
}

std::vector<double> spectrometr_new::read_channel_B_unlocked() {
    try {
        auto l = ser();
        if (!l) return {};
        // Poll readiness for at most 1 s, then read regardless. A silent poll has waited the
        // link's time-out, which counts even when the clock stands still.
        const double first = clk().now();
        double silent_wait = 0.0;
        for (int polls = 0; polls < max_status_polls; ++polls) {
            const std::string line = exchange(*l, sp::cmd_status, false);
            if (sp::parse_status_ready(line)) break;
            if (line.empty()) silent_wait += l->timeout();
            if (clk().now() - first >= sp::status_poll_limit || silent_wait >= sp::status_poll_limit) break;
        }
        return read_frame(*l, sp::cmd_read_frame_b);
    } catch (const std::exception& e) {
        log()->warn("reading channel B failed: {}", e.what());
        return {};
    }
}

void spectrometr_new::wifi_mode_off() {
    busy_scope busy(*this);
    auto l = require_link();
    std::lock_guard x(exchange_mutex_);
    l->write(std::string_view(&sp::ctrl_z, 1));
    clk().sleep(sp::wifi_off_settle);
    l->reset_input_buffer();
    l->write(sp::cmd_wifi_mode_off);
    l->reset_input_buffer();
}

std::string spectrometr_new::wifi_mode_on() {
    busy_scope busy(*this);
    auto l = require_link();
    std::lock_guard x(exchange_mutex_);
    l->reset_input_buffer();
    l->write(sp::cmd_wifi_mode_on);
    clk().sleep(sp::wifi_on_answer_wait);
    return l->readline();
}

// ---- connection keeping -------------------------------------------------------------------------

void spectrometr_new::connect() {
    std::lock_guard c(connect_mutex_);
    connect_ser();
    if (!czy_jest_port_serial || !czy_connected) {
        if (czy_wifi_version) {
            connect_wifi();
        } else {
            clk().sleep(1.0);
        }
    }
}

void spectrometr_new::first_connection_setup(bool usb) {
    change_offset_B(0);
    change_offset_A(0);
    set_measure_channel_B_single();
    if (!czy_first_connect) return;
    change_TIME_1(sp::first_connect_time_us);
    change_TIME_2(sp::first_connect_time_us);
    if (usb) {
        // Over TCP the time is not read back and the coefficients are not compared.
        get_TIME_1();
        time_2 = sp::first_connect_time_us;
        clk().sleep(0.1);
        const auto device = odczyt_wsp_2_do_eproom();
        const bool same = sp::coefficients_match(device, wsp_kali_2);
        czy_zgodnosc_wsp_kalibracyjnych = same;
        if (!same) log()->warn("channel-2 wavelength coefficients in the instrument differ from the calibration file");
    }
    czy_first_connect = false;
}

void spectrometr_new::connect_ser() {
    std::lock_guard c(connect_mutex_);
    busy_scope busy(*this);
    czy_jest_port_serial = false;
    std::shared_ptr<link> l;
    try {
        for (const auto& p : list_ports_()) {
            if (czy_connected) break;
            if (!is_spectrometer_port(p)) continue;
            l = make_link_(p.name);
            l->open();
            czy_jest_port_serial = true;
            // The instrument's USB stack wants one close and reopen before it talks.
            l->close();
            l->open();
            set_ser(l);
            czy_cnnected_by_wifi = false;
            wifi_mode_off();
            clk().sleep(sp::after_wifi_off);
            czy_connected = true;
            seria_i_nazwa = read_nazwa_i_seria();
            std::string sn;
            for (int i = 0; i < sp::serial_number_attempts && sn.empty(); ++i) sn = read_serial_number();
            if (!sn.empty() && sn != SERIAL_NUMBER.get()) {
                czy_first_connect = true;
                SERIAL_NUMBER = sn;
            }
            first_connection_setup(true);
            log()->info("connected over USB on {} ({}, {})", p.name, seria_i_nazwa.get(), SERIAL_NUMBER.get());
        }
    } catch (const std::exception& e) {
        log()->warn("USB connection failed: {}", e.what());
        // Disconnected means no link: the next pass starts over with the full connection.
        drop_link(l);
        czy_connected = false;
    }
}

void spectrometr_new::connect_wifi() {
    std::lock_guard c(connect_mutex_);
    if (czy_connected) return;
    busy_scope busy(*this);
    std::shared_ptr<link> l;
    try {
        l = make_link_(tcp_name(host.get(), port));
        l->open();
        set_ser(l);
        czy_connected = true;
        czy_cnnected_by_wifi = true;
        seria_i_nazwa = read_nazwa_i_seria();
        SERIAL_NUMBER = read_serial_number();
        first_connection_setup(false);
        log()->info("connected over Wi-Fi to {}:{} ({}, {})", host.get(), port.load(), seria_i_nazwa.get(),
                    SERIAL_NUMBER.get());
    } catch (const std::exception& e) {
        log()->warn("Błąd połączenia Wi-Fi: {}", e.what());
        drop_link(l);
        czy_connected = false;
        czy_cnnected_by_wifi = false;
    }
}

void spectrometr_new::disconnect() {
    if (!czy_connected) return;
    drop_link(ser());
    czy_connected = false;
    czy_cnnected_by_wifi = false;
}

void spectrometr_new::check_spectrometr_plug_in() {
    bool present = false;
    try {
        for (const auto& p : list_ports_()) present = present || is_spectrometer_port(p);
    } catch (const std::exception& e) {
        log()->warn("listing serial ports failed: {}", e.what());
    }
    czy_plug_in = present;
}

void spectrometr_new::_check_once() {
    if (!ser()) connect();

    if (auto l = ser(); l && l->is_open() && !czy_trwa_pomiar) {
        std::lock_guard g(_lock);
        // The flag is checked again under the lock: a worker may have started meanwhile.
        if (!czy_trwa_pomiar) {
            try {
                const std::string line = exchange(*l, sp::cmd_identify, true);
                if (!line.empty()) {
                    czy_connected = true;
                    silent_checks_ = 0;
                } else if (++silent_checks_ > sp::check_loop_silent_limit) {
                    log()->warn("spectrometer silent for {} alive checks; link dropped", silent_checks_);
                    drop_link(l);
                    czy_connected = false;
                    silent_checks_ = 0;
                }
            } catch (const std::exception& e) {
                log()->warn("spectrometer link lost: {}", e.what());
                drop_link(l);
                czy_connected = false;
                silent_checks_ = 0;
            }
        }
    }

    if (auto l = ser(); l && !l->is_open()) {
        drop_link(l);
        czy_connected = false;
    }

    check_spectrometr_plug_in();
    if (czy_plug_in && czy_cnnected_by_wifi) {
        log()->info("USB spectrometer plugged in; leaving the Wi-Fi link");
        drop_link(ser());
        czy_connected = false;
        czy_cnnected_by_wifi = false;
        silent_checks_ = 0;
    }
}

bool spectrometr_new::sleep_unless_stopped(double seconds, const std::stop_token* st) {
    // Short slices keep end_ping_thread() prompt without a clock that can be interrupted.
    constexpr double slice = 0.05;
    const double end = clk().now() + seconds;
    for (;;) {
        if (_stop_event || !czy_loop || (st && st->stop_requested())) return false;
        const double left = end - clk().now();
        if (left <= 0) return true;
        clk().sleep(std::min(slice, left));
    }
}

void spectrometr_new::check_loop_body(std::stop_token st) {
    while (!st.stop_requested() && !_stop_event && czy_loop) {
        try {
            _check_once();
        } catch (const std::exception& e) {
            // A failing pass must not end the loop that keeps the connection.
            log()->error("check loop pass failed: {}", e.what());
        }
        if (!sleep_unless_stopped(sp::check_loop_period, &st)) break;
    }
    {
        std::lock_guard g(check_mutex_);
        check_running_ = false;
    }
    check_cv_.notify_all();
}

void spectrometr_new::start_ping_thread() {
    connect();
    // A loop still finishing its last pass is waited for before the new one starts.
    _stop_event = true;
    if (check_thread_.joinable()) {
        check_thread_.request_stop();
        check_thread_.join();
    }
    czy_loop = true;
    _stop_event = false;
    check_running_ = true;
    check_thread_ = start_jthread("spectrometer-check", [this](std::stop_token st) { check_loop_body(st); });
}

void spectrometr_new::end_ping_thread() {
    disconnect();
    czy_loop = false;
    _stop_event = true;
    if (!check_thread_.joinable()) return;
    check_thread_.request_stop();
    std::unique_lock g(check_mutex_);
    const bool ended = check_cv_.wait_for(g, std::chrono::seconds(2), [this] { return !check_running_.load(); });
    g.unlock();
    // A pass stuck in a connection attempt is left to finish; start_ping_thread or the
    // destructor joins it.
    if (ended) check_thread_.join();
}

}  // namespace station
