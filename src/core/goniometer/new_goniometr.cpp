#include "goniometer/new_goniometr.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/error_hooks.h"
#include "common/log.h"
#include "link/serial_link.h"

namespace station {

namespace g = goniometer;

namespace {

auto log() { return logging::get("goniometer"); }

std::shared_ptr<link> default_link(const std::string& name) {
    serial_settings s;
    s.baud = g::serial_baud;
    s.read_timeout = g::serial_read_timeout;
    s.write_timeout = g::serial_write_timeout;
    return std::make_shared<serial_link>(name, s);
}

std::vector<std::string> read_adapter_serials(const std::filesystem::path& files_folder) {
    if (files_folder.empty()) return {};
    const auto file = files_folder / std::string(g::adapter_serials_file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log()->warn("no adapter serial list at {}; only the controller's own adapter is accepted", file.string());
        return {};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return g::parse_adapter_serials(ss.str());
}

}  // namespace

new_goniometr::new_goniometr(goniometr_options options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : default_clock_ptr()),
      list_ports_(options_.list_ports ? options_.list_ports : port_lister(&list_ports)),
      make_link_(options_.make_link ? options_.make_link : link_factory(&default_link)),
      adapter_serials_(options_.adapter_serials ? *options_.adapter_serials
                                                : read_adapter_serials(options_.files_folder)) {
    t_update = clock_->now();
    last_purge_ = clock_->now();
    if (options_.start_thread)
        thread_ = start_thread("esp32_communication_thread", [this] { esp32_communication_thread(); });
}

new_goniometr::~new_goniometr() { close(); }

std::string new_goniometr::esp32_port() const {
    std::lock_guard l(ser_mutex_);
    return port_;
}

std::shared_ptr<link> new_goniometr::esp32_ser() const {
    std::lock_guard l(ser_mutex_);
    return ser_;
}

void new_goniometr::set_status_sink(status_sink fn) {
    std::lock_guard l(sink_mutex_);
    on_status_ = std::move(fn);
}

void new_goniometr::set_log_sink(log_sink fn) {
    std::lock_guard l(sink_mutex_);
    on_log_ = std::move(fn);
}

void new_goniometr::status(const std::string& text, const char* colour) {
    status_sink fn;
    {
        std::lock_guard l(sink_mutex_);
        fn = on_status_;
    }
    if (fn) fn(text, colour);
}

void new_goniometr::log_line(const std::string& text) {
    log_sink fn;
    {
        std::lock_guard l(sink_mutex_);
        fn = on_log_;
    }
    if (fn) fn(text);
}

// ---- Connection ---------------------------------------------------------------------------------

void new_goniometr::connect(int baud, double read_timeout) {
    baudrate = baud;
    timeout = read_timeout;
    _try_connect();
}

void new_goniometr::check_goniometr_plug_in() {
    czy_plug_in = false;
    czy_connected = false;
    std::vector<port_info> ports;
    try {
        ports = list_ports_();
    } catch (const std::exception& e) {
        log()->warn("listing serial ports failed: {}", e.what());
    }
    if (auto p = g::choose_goniometer_port(ports, adapter_serials_)) {
        czy_plug_in = true;
        std::lock_guard l(ser_mutex_);
        port_ = p->name;
    }
}

void new_goniometr::open_port_locked() {
    check_goniometr_plug_in();
    if (!czy_plug_in) return;
    std::shared_ptr<link> old;
    std::string name;
    {
        std::lock_guard l(ser_mutex_);
        old = std::move(ser_);
        name = port_;
    }
    if (old && old->is_open()) old->close();
    try {
        auto l = make_link_(name);
        l->open();
        {
            std::lock_guard g2(ser_mutex_);
            ser_ = std::move(l);
        }
        last_reply_ = clock_->now();
    } catch (const std::exception& e) {
        log()->warn("cannot open the goniometer port {}: {}", name, e.what());
        czy_connected = false;
    }
}

void new_goniometr::_try_connect() {
    std::lock_guard c(connect_mutex_);
    open_port_locked();
}

void new_goniometr::_reconnect(const std::string& name) {
    std::lock_guard c(connect_mutex_);
    if (!is_running) return;
    open_port_locked();
    if (auto l = esp32_ser(); l && l->is_open()) {
        (void)name;
        log()->info("[RECONNECTED] ESP32 port");
    }
}

void new_goniometr::drop_port() {
    std::shared_ptr<link> l;
    {
        std::lock_guard g2(ser_mutex_);
        l = std::move(ser_);
    }
    if (l) l->close();
    assembler_.reset();
    pending_lines_.clear();
}

void new_goniometr::close() {
    is_running = false;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    std::lock_guard c(connect_mutex_);
    std::shared_ptr<link> l;
    {
        std::lock_guard g2(ser_mutex_);
        l = ser_;
    }
    if (l) l->close();
    czy_connected = false;
}

bool new_goniometr::send_command(const std::string& text) {
    if (!g::is_sendable(text)) {
        log()->warn("command refused (empty or with a line break or NUL)");
        return false;
    }
    auto l = esp32_ser();
    if (!l || !l->is_open()) return false;
    enqueue(text);
    return true;
}

void new_goniometr::enqueue(std::string command) {
    std::lock_guard l(queue_mutex_);
    command_queue_.push_back(std::move(command));
    if (command_queue_.size() > max_queue_) max_queue_ = command_queue_.size();
}

bool new_goniometr::queue_value(std::string_view word, double v) {
    const auto c = g::encode_command(word, v);
    if (!c) {
        log()->warn("{}: refused a value that is not a finite number", std::string(word));
        return false;
    }
    return send_command(*c);
}

std::vector<std::string> new_goniometr::queued_commands() const {
    std::lock_guard l(queue_mutex_);
    return {command_queue_.begin(), command_queue_.end()};
}

std::size_t new_goniometr::queue_size() const {
    std::lock_guard l(queue_mutex_);
    return command_queue_.size();
}

double new_goniometr::last_reply_age() const {
    const double t = last_reply_;
    return t < 0 ? -1.0 : clock_->now() - t;
}

// ---- Operations ---------------------------------------------------------------------------------

#define GONIO_QUERY(name, cmd)                   \
    void new_goniometr::name() {                 \
        if (czy_connected) send_command(std::string(g::cmd)); \
    }
GONIO_QUERY(get_position_1, cmd_p1)
GONIO_QUERY(get_position_2, cmd_p2)
GONIO_QUERY(get_position_3, cmd_p3)
GONIO_QUERY(get_position_01, cmd_p10)
GONIO_QUERY(get_position_02, cmd_p20)
GONIO_QUERY(get_position_03, cmd_p30)
GONIO_QUERY(get_position_enkoder, cmd_pe)
GONIO_QUERY(get_speed_1, cmd_get_speed1)
GONIO_QUERY(get_speed_2, cmd_get_speed2)
GONIO_QUERY(get_speed_3, cmd_get_speed3)
GONIO_QUERY(get_time_ax_1, cmd_runtime1)
GONIO_QUERY(get_time_ax_2, cmd_runtime2)
GONIO_QUERY(get_time_ax_3, cmd_runtime3)
GONIO_QUERY(go_to_zero_custom_1, cmd_zero_gamma)
GONIO_QUERY(go_to_zero_custom_3, cmd_zero_c)
GONIO_QUERY(go_to_zero_custom_all, cmd_zero_all)
GONIO_QUERY(set_new_custom_0_1, cmd_set_zero_gamma)
GONIO_QUERY(set_new_custom_0_2, cmd_set_zero_bench)
GONIO_QUERY(odblokuj, cmd_unlock)
GONIO_QUERY(read_krancowka, cmd_limit_switch)
#undef GONIO_QUERY

void new_goniometr::set_speed_1(double v) {
    if (!czy_connected) return;
    if (v >= g::gamma_speed_min && v <= g::gamma_speed_max)
        queue_value(g::cmd_speed1, v);
    else
        status(" Incorrect speed for y axis!", gonio_colour::orange);
}

void new_goniometr::set_speed_2(double v) {
    if (czy_connected) queue_value(g::cmd_speed2, v);
}

void new_goniometr::set_speed_3(double v) {
    if (czy_connected) queue_value(g::cmd_speed3, v);
}

void new_goniometr::obrot_w_poziom(double d) {
    if (czy_connected && !czy_kalibracja) queue_value(g::cmd_move_gamma, d);
}

void new_goniometr::przesuniecie_w_poziom(double d) {
    if (czy_connected) queue_value(g::cmd_move_bench, d);
}

void new_goniometr::obrot_w_pion(double d) {
    if (czy_connected) queue_value(g::cmd_move_c, d);
}

void new_goniometr::start_live(double d) {
    if (!czy_connected) return;
    const auto c = g::encode_live(d);
    if (!c) {
        log()->warn("LIVE: refused a value that is not a finite number");
        return;
    }
    czy_live_p10 = true;
    send_command(*c);
}

void new_goniometr::go_to_bazowanie_1() {
    if (!czy_connected || czy_kalibracja) return;
    czy_kalibracja = true;
    send_command(std::string(g::cmd_home_gamma));
    status("Start y axis calibration", gonio_colour::white);
}

void new_goniometr::go_to_bazowanie_2() {
    if (!czy_connected || czy_kalibracja) return;
    czy_kalibracja = true;
    send_command(std::string(g::cmd_home_bench));
    status("Start Z axis calibration", gonio_colour::white);
}

void new_goniometr::go_to_bazowanie_3() {
    if (!czy_connected || czy_kalibracja) return;
    czy_kalibracja = true;
    send_command(std::string(g::cmd_home_c));
    status("Start C axis calibration", gonio_colour::white);
}

void new_goniometr::set_new_custom_0_3() {
    if (!czy_connected) return;
    send_command(std::string(g::cmd_set_zero_c));
    status("Set a new custom 0", gonio_colour::white);
}

void new_goniometr::stop_motor() {
    {
        // Moves still waiting would start the axes again right after the stop.
        std::lock_guard l(queue_mutex_);
        std::erase_if(command_queue_, [](const std::string& c) { return g::is_motion_command(c); });
    }
    if (czy_connected) czy_do_stop = true;
}

// ---- The communication thread ------------------------------------------------------------------

void new_goniometr::purge_queue() {
    std::lock_guard l(queue_mutex_);
    command_queue_ = g::purge_selected_duplicates(command_queue_);
}

void new_goniometr::wait_unless_closed(double seconds) {
    // Short slices, so that close() ends the wait at once.
    const double end = clock_->now() + seconds;
    while (is_running && clock_->now() < end) clock_->sleep(std::min(0.01, end - clock_->now()));
}

void new_goniometr::read_step(link& l) {
    if (pending_lines_.empty() && l.in_waiting() > 0) {
        const std::string chunk = l.read(std::min<std::size_t>(l.in_waiting(), 4096));
        std::vector<std::string> lines;
        assembler_.feed(chunk, lines);
        for (auto& s : lines) pending_lines_.push_back(std::move(s));
    }
    if (pending_lines_.empty()) return;
    const std::string line = std::move(pending_lines_.front());
    pending_lines_.pop_front();
    handle_line(g::decode_utf8_replacing(line));
}

double new_goniometr::cycle_once() {
    auto l = esp32_ser();
    if (l && l->is_open()) {
        try {
            if (czy_do_stop.exchange(false)) {
                l->write(std::string(g::cmd_stop) + "\n" + std::string(g::cmd_stop) + "\n");
                written_ += 2;
            }
            const double now = clock_->now();
            if (now - last_purge_ >= 0.5) {
                purge_queue();
                last_purge_ = now;
            }
            std::optional<std::string> next;
            {
                std::lock_guard q(queue_mutex_);
                if (!command_queue_.empty()) {
                    next = std::move(command_queue_.front());
                    command_queue_.pop_front();
                }
            }
            if (next) {
                l->write(*next + "\n");
                ++written_;
            }
            read_step(*l);
            if (czy_live_p10) read_step(*l);
            czy_connected = true;
            return 0;
        } catch (const std::exception& e) {
            log()->warn("goniometer link failed: {}", e.what());
            // connect() may have replaced the port meanwhile: the new one is not at fault.
            if (esp32_ser() != l) return 0;
            drop_port();
            czy_connected = false;
            return reconnect_pause();
        }
    }
    czy_connected = false;
    return reconnect_pause();
}

double new_goniometr::reconnect_pause() {
    _reconnect("esp32");
    // A port that opened is used at once; the 1 s pause is for the next attempt.
    auto l = esp32_ser();
    return l && l->is_open() ? 0.0 : 1.0;
}

void new_goniometr::esp32_communication_thread() {
    while (is_running) {
        const double pause = cycle_once();
        if (pause > 0) wait_unless_closed(pause);
        if (!is_running) break;
        clock_->sleep(0.001);
    }
}

void new_goniometr::handle_line(std::string_view line) {
    const auto r = g::parse_reply(line);
    if (r.empty) return;
    ++lines_;
    last_reply_ = clock_->now();
    if (!r.event) {
        if (r.value) {
            const double v = *r.value;
            switch (r.key) {
                case g::value_key::p1: {
                    const double now = clock_->now();
                    if (now - t_update > 1.0) {
                        position_1_wzg_kran_last = position_1_wzg_kran.load();
                        t_update = now;
                    }
                    position_1_wzg_kran = v;
                    break;
                }
                case g::value_key::p2:
                    position_2_wzg_kran_last = position_2_wzg_kran.load();
                    position_2_wzg_kran = v;
                    break;
                case g::value_key::p3:
                    position_3_wzg_kran_last = position_3_wzg_kran.load();
                    position_3_wzg_kran = v;
                    break;
                case g::value_key::p10:
                    position_1_custom = v;
                    position_1_custom_time = last_reply_.load();
                    break;
                case g::value_key::p20: position_2_custom = v; break;
                case g::value_key::p30: position_3_custom = v; break;
                case g::value_key::pe: position_1_enkoder = v; break;
                case g::value_key::speed1: speed_1 = v; break;
                case g::value_key::speed2: speed_2 = v; break;
                case g::value_key::speed3: speed_3 = v; break;
                case g::value_key::time1: time_ax_1 = v; break;
                case g::value_key::time2: time_ax_2 = v; break;
                case g::value_key::time3: time_ax_3 = v; break;
                default: break;
            }
        } else if (r.limits) {
            const auto [lo, hi] = *r.limits;
            if (r.key == g::value_key::limits1) min_y = lo, max_y = hi;
            if (r.key == g::value_key::limits2) min_bench = lo, max_bench = hi;
            if (r.key == g::value_key::limits3) min_C = lo, max_C = hi;
        } else if (r.bad_limits) {
            log()->warn("limits line not taken (old limits kept): {}", std::string(g::strip(line)));
        } else {
            if (r.fallback_p30) position_3_custom = *r.fallback_p30;
            if (r.fallback_p10) position_1_custom = *r.fallback_p10;
        }
        return;
    }

    if (r.log_text) log_line("[GONIO-LOG] " + *r.log_text);
    if (r.encoder_mismatch) status("y axis Calibration required!!", gonio_colour::red);
    if (r.homing_finished) {
        status("Finished Calibration", gonio_colour::white);
        czy_kalibracja = false;
        if (r.c_turn_back) enqueue(*g::encode_command(g::cmd_move_c, g::c_home_backoff));
    }
    if (r.latch) czy_grzyb = *r.latch;
    if (r.latch.value_or(false)) status("Safety!! Lets Unlock!!!", gonio_colour::orange);
    if (r.limit_switch_low) czy_krancowka = *r.limit_switch_low;
}

}  // namespace station
