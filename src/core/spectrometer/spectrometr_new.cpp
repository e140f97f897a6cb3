// Connection keeping and the command exchanges of the spectrometer driver. The acquisition family
// lives in acquisition.cpp, the device-memory records in memory_records_driver.cpp.
#include "spectrometer/spectrometr_new.h"

#include <algorithm>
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

// Lines one exchange looks at before it gives up (a peer streaming lines must not keep it going).
constexpr int max_lines_per_exchange = 64;

// Longest wait for an answer to a resynchronisation's identification before another is sent.
constexpr double resync_probe_interval = 0.1;

// Sleeps are cut into slices this long so that shutdown and disconnect end them soon.
constexpr double pause_slice = 0.02;

// The set-up of a connection runs on the thread that connects, on a link not yet published; its
// exchanges find that link here.
struct setup_binding {
    // The driver this binding belongs to. current_link() compares it with its own `this`, so a
    // second driver used on the same thread does not pick up the first one's link.
    const spectrometr_new* driver = nullptr;
    std::shared_ptr<link> l;
};
// One slot per thread: during a set-up, other threads still get the published link, or none, from
// current_link().
thread_local setup_binding tls_setup;

class bind_setup_link {
public:
    // Copies the old binding into saved_ before overwriting it, so the destructor can put it back
    // on every way out of the block: a refused device, an exception or a normal end.
    bind_setup_link(const spectrometr_new* d, std::shared_ptr<link> l) : saved_(tls_setup) {
        tls_setup = {d, std::move(l)};
    }
    ~bind_setup_link() { tls_setup = saved_; }
    bind_setup_link(const bind_setup_link&) = delete;
    bind_setup_link& operator=(const bind_setup_link&) = delete;

private:
    setup_binding saved_;
};

// An identification text fit for the log: printable ASCII, at most 60 characters.
std::string printable(std::string_view s) {
    std::string out;
    // Bytes from 0x7f up fail the test whether char is signed or not, and become '?'. A
    // 61-character text comes out as 60 characters plus "...", 63 in all.
    for (const char c : s.substr(0, 60)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (s.size() > 60) out += "...";
    return out;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

spectrometr_new::spectrometr_new(spectrometr_options options) : options_(std::move(options)) {
    // The clock, the port lister and the link factory are set before anything below runs, because
    // connect() uses all three.
    clock_ = options_.clock ? options_.clock : std::make_shared<steady_clock>();
    list_ports_ = options_.list_ports ? options_.list_ports : port_lister([] { return list_ports(); });
    make_link_ = options_.make_link ? options_.make_link
                                    : link_factory([](const std::string& name) { return make_link(name); });
    apply_calibration();
    // Loaded before connecting: a first USB set-up compares the instrument's coefficients with
    // this calibration.
    if (options_.load_calibration) load_calibration_data();
    if (options_.connect_at_start) connect();
    if (options_.start_check_loop) {
        // The flags are set before the thread starts. check_loop_body() tests them first and would
        // return at once if it found the old values, and end_ping_thread() waits on
        // check_running_.
        czy_loop = true;
        _stop_event = false;
        check_running_ = true;
        check_thread_ = start_jthread("spectrometer-check", [this](std::stop_token st) { check_loop_body(st); });
    }
}

spectrometr_new::~spectrometr_new() { shutdown(); }

// Raises the stop flags first, then closes the links, then joins, so the joined threads are not
// left waiting in a long read or pause. The joinable() tests let it run again from the destructor
// after an explicit call.
void spectrometr_new::shutdown() {
    closing_ = true;
    ++abort_gen_;
    czy_loop = false;
    _stop_event = true;
    capture = false;
    if (check_thread_.joinable()) check_thread_.request_stop();
    // Closing the links ends a read in progress (a silent instrument's time-out at most).
    std::shared_ptr<link> setup;
    {
        std::lock_guard g(ser_mutex_);
        setup = setup_link_;
    }
    // Closed outside ser_mutex_; the local shared_ptr keeps the link alive even if the connecting
    // thread clears setup_link_ meanwhile.
    if (setup) setup->close();
    if (auto l = ser()) l->close();
    if (check_thread_.joinable()) check_thread_.join();
    // The live thread may itself be the caller, and a thread that joins itself would deadlock or
    // throw.
    if (live_thread_.joinable() && live_thread_.get_id() != std::this_thread::get_id()) live_thread_.join();
    // Closed a second time because the check loop could have published a new link between the
    // first close and its join.
    if (auto l = ser()) l->close();
    czy_connected = false;
}

// ---- link and busy flag ---------------------------------------------------------------------

std::shared_ptr<link> spectrometr_new::ser() const {
    // The caller gets its own shared_ptr copy, so the link object outlives a drop_link() by
    // another thread in the middle of an exchange.
    std::lock_guard l(ser_mutex_);
    return ser_;
}

void spectrometr_new::set_ser(std::shared_ptr<link> l) {
    {
        // A link handed over whole is taken to be in step.
        std::lock_guard x(exchange_mutex_);
        // Kept as a bare address for comparison in exchange(), taken before the move below empties
        // `l`.
        in_step_with_ = l.get();
    }
    std::lock_guard g(ser_mutex_);
    ser_ = std::move(l);
}

std::shared_ptr<link> spectrometr_new::current_link() const {
    // On the thread doing a set-up this is the link being set up, elsewhere the published one. It
    // may be null; require_link() turns that into a link_error for methods that report by
    // exception.
    if (tls_setup.driver == this) return tls_setup.l;
    return ser();
}

std::shared_ptr<link> spectrometr_new::require_link() const {
    auto l = current_link();
    if (!l) throw link_error("spectrometer not connected");
    return l;
}

// Closes `l` in any case but clears ser_ only if it still holds that same link, so a late failure
// on an old link does not throw away its successor. A null link is ignored.
void spectrometr_new::drop_link(const std::shared_ptr<link>& l) {
    if (!l) return;
    l->close();
    std::lock_guard g(ser_mutex_);
    if (ser_ == l) ser_.reset();
}

void spectrometr_new::connection_lost(const std::shared_ptr<link>& l, const std::string& reason) {
    bool was_ours = false;
    {
        std::lock_guard g(ser_mutex_);
        // Must be read before drop_link(), which clears ser_ and would make every loss look like
        // someone else's.
        was_ours = l && ser_ == l;
    }
    drop_link(l);
    czy_connected = false;
    czy_cnnected_by_wifi = false;
    // A loss is counted and logged just for the published link, and not during shutdown, when the
    // closing is intended.
    if (!was_ours || stopping()) return;
    lost_reason_ = reason;
    ++losses_;
    log()->warn("spectrometer lost: {}", reason);
}

void spectrometr_new::link_failed(const std::shared_ptr<link>& l, const std::exception& e) {
    if (tls_setup.driver == this) return;  // a set-up's own errors end the set-up
    connection_lost(l, std::string("link error: ") + e.what());
}

// Scopes nest: connect_ser() holds one while read_nazwa_i_seria() opens another. The depth goes 1,
// 2, 1, and the flag stays up throughout.
spectrometr_new::busy_scope::busy_scope(spectrometr_new& d) : d_(d) {
    d_.busy_depth_.fetch_add(1);
    d_.czy_trwa_pomiar = true;
}

spectrometr_new::busy_scope::~busy_scope() {
    // fetch_sub returns the value before the subtraction, so 1 means the outermost scope is
    // ending.
    if (d_.busy_depth_.fetch_sub(1) == 1) d_.czy_trwa_pomiar = false;
}

// Sends one command and returns its reply line, or nothing if no valid reply came. exchange_mutex_
// is held from the resynchronisation to the reply, so commands of two threads cannot interleave on
// the wire. Throws link_error while stopping; errors of the link itself pass through to the
// caller.
std::optional<std::string> spectrometr_new::exchange(link& l, std::string_view command) {
    if (stopping()) throw link_error("spectrometer closing");
    const sp::reply_form form = sp::reply_form_of(command);
    std::lock_guard x(exchange_mutex_);
    const bool in_step = in_step_with_ == &l;
    // Cleared up front so that a time-out, a wrong reply or an exception leaves the link marked
    // out of step, and the next exchange resynchronises before it trusts any line.
    in_step_with_ = nullptr;  // until this exchange has its answer
    // Out of step, an identification goes first and its reply marks the end of whatever was still
    // on its way. An identification is its own marker.
    if (!in_step && form.letter != sp::reply_identify && !resync_locked(l)) return std::nullopt;
    // The last argument is false in one case, an identification sent out of step: older lines may
    // still come before its answer, so they are skipped instead of ending the exchange.
    auto reply = exchange_locked(l, command, form, in_step || form.letter != sp::reply_identify);
    if (reply) in_step_with_ = &l;
    return reply;
}

// Brings command and reply back into step by sending identifications until one is answered; false
// when the link's time-out passes first. The caller holds exchange_mutex_.
bool spectrometr_new::resync_locked(link& l) {
    ++resyncs_;
    l.reset_input_buffer();
    // An identification is sent again whenever a short while passes without a whole line, so the
    // stream is in step soon after a fault ends rather than one time-out later. Any of their
    // replies will do: only identifications went out since the link fell out of step.
    const double limit = l.timeout();
    // A quarter of the time-out, kept between 5 ms and 100 ms: a time-out of 0.5 s gives 0.125,
    // cut to 0.1 s, and one of 0.2 s gives 0.05 s.
    const double probe = std::clamp(limit / 4, 0.005, resync_probe_interval);
    // Real time, not clk(), so the limit still runs out when the driver was given a clock that
    // stands still.
    const auto start = std::chrono::steady_clock::now();
    l.write(sp::cmd_identify);
    for (int lines = 0; lines < max_lines_per_exchange && !stopping();) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= limit) return false;
        // The last wait is shortened to what remains, so the probing does not overrun the limit by
        // a whole interval.
        const std::string line = l.readline_for(std::min(probe, limit - elapsed));
        // Silence or a line cut short: ask again. These rounds do not count towards the line cap;
        // the elapsed time bounds them.
        if (line.empty() || line.back() != '\n') {
            l.write(sp::cmd_identify);
            continue;
        }
        ++lines;
        // Other whole lines are leftovers of earlier commands; they are counted in
        // dropped_replies_ and read past.
        if (sp::match_reply(sp::reply_form_of(sp::cmd_identify), line) == sp::reply_match::answer) return true;
        ++dropped_replies_;
    }
    return false;
}

// Sends the command and reads lines until one settles the matter: a match is returned, and a
// time-out, a wrong reply or, in step, a foreign line gives nothing. The caller holds
// exchange_mutex_ and has done any resynchronisation.
std::optional<std::string> spectrometr_new::exchange_locked(link& l, std::string_view command, sp::reply_form form,
                                                            bool in_step) {
    // What arrived before the command is not its answer.
    l.reset_input_buffer();
    l.write(command);
    for (int i = 0; i < max_lines_per_exchange && !stopping(); ++i) {
        const std::string line = l.readline();
        if (line.empty()) return std::nullopt;  // time-out
        switch (sp::match_reply(form, line)) {
            case sp::reply_match::answer: return line;
            // The right letter with an invalid form, such as a frame of another length, was this
            // command's reply, so no better one is to be expected.
            case sp::reply_match::wrong: ++dropped_replies_; return std::nullopt;
            case sp::reply_match::foreign:
                // This `break` leaves the switch, not the loop, so the next line is read. Without
                // the exception, a leftover "i..." line would end the exchange just before the
                // real reply.
                ++dropped_replies_;
                // A late answer to a resynchronisation's extra identifications: never this
                // command's answer, and no sign that it is lost.
                if (form.letter != sp::reply_identify && line.front() == sp::reply_identify && line.back() == '\n') break;
                // In step, the first line after the command is its reply, garbled or cut short:
                // waiting longer would only wait for nothing.
                if (in_step || line.back() != '\n') return std::nullopt;
                // Reached by an identification sent out of step that met another whole line;
                // reading goes on until its own reply or a time-out.
                break;
        }
    }
    return std::nullopt;
}

// For commands whose reply is not awaited. The link is left out of step, so the next exchange
// absorbs a late answer instead of taking it for its own.
void spectrometr_new::send_only(link& l, std::string_view command) {
    if (stopping()) throw link_error("spectrometer closing");
    std::lock_guard x(exchange_mutex_);
    in_step_with_ = nullptr;  // the instrument may answer anyway
    l.write(command);
}

// ---- protocol operations ----------------------------------------------------------------------

std::string spectrometr_new::read_nazwa_i_seria() {
    // Every failure comes back as an empty string, which accept_identification() treats as a
    // silent device. A link_error also drops the published link, but during a set-up link_failed()
    // does nothing.
    busy_scope busy(*this);
    auto l = current_link();
    try {
        if (!l) return {};
        const auto line = exchange(*l, sp::cmd_identify);
        const auto text = line ? sp::parse_text_reply(*line) : std::nullopt;
        return text ? *text : std::string();
    } catch (const link_error& e) {
        link_failed(l, e);
        return {};
    } catch (const std::exception& e) {
        log()->warn("identification failed: {}", e.what());
        return {};
    }
}

// Empty when no usable reply came, which connect_ser() uses to try again. Unlike
// read_nazwa_i_seria() it lets link_error through, so a broken link ends the set-up at once.
std::string spectrometr_new::read_serial_number() {
    busy_scope busy(*this);
    auto l = require_link();
    const auto line = exchange(*l, sp::cmd_serial_number);
    const auto text = line ? sp::parse_text_reply(*line) : std::nullopt;
    return text ? *text : std::string();
}

// `which` is the numeric value of channel_selection: 1 for a, 2 for b, 3 for both.
bool spectrometr_new::select_channel(int which) {
    busy_scope busy(*this);
    auto l = require_link();
    const auto c = static_cast<sp::channel_selection>(which);
    if (!exchange(*l, sp::encode_select_channel(c))) return false;
    // Recorded after the instrument has answered, because connection_setup() restores the channel
    // from this text on a reconnect.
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
    // `kanal` keeps its old value, so a reconnect still brings back the channel selected earlier.
    send_only(*l, sp::cmd_channel_none);
}

void spectrometr_new::change_offset_A(int value) {
    busy_scope busy(*this);
    auto l = require_link();
    // The value is reduced to 16 bits: -1 is sent as 65535. A missing reply is ignored; a
    // link_error reaches the caller.
    exchange(*l, sp::encode_offset_a(static_cast<std::uint16_t>(value)));
}

void spectrometr_new::change_offset_B(int value) {
    busy_scope busy(*this);
    auto l = require_link();
    exchange(*l, sp::encode_offset_b(static_cast<std::uint16_t>(value)));
}

// Sends `t` in microseconds without a range check; change_TIME_1() and change_TIME_2() check it
// beforehand. False covers no link, no answer and any error.
bool spectrometr_new::change_time(long t) {
    busy_scope busy(*this);
    auto l = current_link();
    try {
        if (!l) return false;
        if (!exchange(*l, sp::encode_set_time(t))) {
            time_log_.failed("no answer", "setting the integration time got no answer");
            return false;
        }
        time_log_.succeeded();
        // Set after the answer, so it holds a time the instrument acknowledged; connection_setup()
        // sends it again on a reconnect.
        instrument_time_ = t;
        return true;
    } catch (const link_error& e) {
        link_failed(l, e);
        return false;
    } catch (const std::exception& e) {
        time_log_.failed("error", std::string("setting the integration time failed: ") + e.what());
        return false;
    }
}

bool spectrometr_new::change_TIME_1(long t) {
    // Both limits are allowed values. The same command serves change_TIME_2(); the two methods
    // differ in which record they update, and a failed change leaves that record alone.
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

// Asks the instrument for its time and falls back to time_2 when there is no link, no reply or an
// unreadable one, so the caller cannot tell a fallback from a reading.
long spectrometr_new::get_time() {
    busy_scope busy(*this);
    auto l = current_link();
    try {
        if (l) {
            const auto line = exchange(*l, sp::cmd_read_time);
            if (const auto t = line ? sp::parse_time_reply(*line) : std::nullopt) {
                instrument_time_ = *t;
                return *t;
            }
        }
    } catch (const link_error& e) {
        link_failed(l, e);
    } catch (const std::exception& e) {
        log()->warn("reading the integration time failed: {}", e.what());
    }
    return time_2;
}

long spectrometr_new::get_TIME_1() {
    if (czy_connected) {
        // The reply carries a single time, so both records take it. Without a connection the
        // stored value is returned and nothing is sent.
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
    // _lock keeps the trigger apart from the check loop's alive probe. Callers already holding
    // _lock use the _unlocked form.
    std::lock_guard g(_lock);
    busy_scope busy(*this);
    return wyzol_pomiar_dla_ustalonego_trybu_unlocked();
}

bool spectrometr_new::wyzol_pomiar_dla_ustalonego_trybu_unlocked() {
    auto l = current_link();
    try {
        if (!l) return false;
        if (!exchange(*l, sp::cmd_trigger)) {
            trigger_log_.failed("no answer", "trigger failed: no answer");
            return false;
        }
        trigger_log_.succeeded();
        return true;
    } catch (const link_error& e) {
        trigger_log_.failed("link", std::string("trigger failed: ") + e.what());
        link_failed(l, e);
        return false;
    } catch (const std::exception& e) {
        trigger_log_.failed("error", std::string("trigger failed: ") + e.what());
        return false;
    }
}

// Requests a frame and returns its 288 counts, or an empty vector when no matching line came or
// parse_frame() rejected it. The two cases are logged under different keys. link_error passes
// through to the channel readers, which report the loss.
std::vector<double> spectrometr_new::read_frame(link& l, std::string_view command) {
    const auto line = exchange(l, command);
    if (!line) {
        frame_log_.failed("no frame", "no frame came for " + std::string(sp::strip_line_end(command)));
        return {};
    }
    auto f = sp::parse_frame(*line);
    if (!f) {
        frame_log_.failed("rejected", std::string("frame rejected: ") + f.err().what());
        return {};
    }
    frame_log_.succeeded();
    return std::move(f->counts);
}

std::vector<double> spectrometr_new::read_channel_A() {
    busy_scope busy(*this);
    auto l = current_link();
    try {
        // Reads straight away, without the readiness poll that channel B gets.
        return l ? read_frame(*l, sp::cmd_read_frame_a) : std::vector<double>{};
    } catch (const link_error& e) {
        frame_log_.failed("link", std::string("reading channel A failed: ") + e.what());
        link_failed(l, e);
        return {};
    } catch (const std::exception& e) {
        frame_log_.failed("error", std::string("reading channel A failed: ") + e.what());
        return {};
    }
}

std::vector<double> spectrometr_new::read_channel_B() {
    std::lock_guard g(_lock);
    busy_scope busy(*this);
    return read_channel_B_unlocked();
}

// Waits for the status reply to say ready, then reads the frame. The caller holds _lock. As
// elsewhere, an empty vector stands for any failure.
std::vector<double> spectrometr_new::read_channel_B_unlocked() {
    auto l = current_link();
    try {
        if (!l) return {};
        // Poll readiness for at most 1 s, then read regardless. A poll without an answer has waited
        // the link's time-out, which counts even when the clock stands still.
        const double first = clk().now();
        double silent_wait = 0.0;
        for (int polls = 0; polls < max_status_polls && !stopping(); ++polls) {
            const auto line = exchange(*l, sp::cmd_status);
            if (line && sp::parse_status_ready(*line)) break;
            // With a time-out of 0.5 s, two silent polls add up to 1.0 s and end the polling, even
            // if clk() has not moved.
            if (!line) silent_wait += l->timeout();
            if (clk().now() - first >= sp::status_poll_limit || silent_wait >= sp::status_poll_limit) break;
        }
        return read_frame(*l, sp::cmd_read_frame_b);
    } catch (const link_error& e) {
        frame_log_.failed("link", std::string("reading channel B failed: ") + e.what());
        link_failed(l, e);
        return {};
    } catch (const std::exception& e) {
        frame_log_.failed("error", std::string("reading channel B failed: ") + e.what());
        return {};
    }
}

// Ctrl-Z has to come first, since it closes the Wi-Fi module bridge, and the instrument gets 0.5 s
// to settle before the mode command. exchange_mutex_ is held through the pause so that no other
// command slips in between.
void spectrometr_new::wifi_mode_off() {
    busy_scope busy(*this);
    auto l = require_link();
    if (stopping()) throw link_error("spectrometer closing");
    std::lock_guard x(exchange_mutex_);
    in_step_with_ = nullptr;  // the answer to "|010000" may come after the discard
    l->write(std::string_view(&sp::ctrl_z, 1));
    setup_pause(sp::wifi_off_settle, abort_gen_.load());
    l->reset_input_buffer();
    l->write(sp::cmd_wifi_mode_off);
    l->reset_input_buffer();
}

// Waits 5 s before reading, with exchange_mutex_ held, so other exchanges wait as long. Returns
// the line as received, unchecked.
std::string spectrometr_new::wifi_mode_on() {
    busy_scope busy(*this);
    auto l = require_link();
    if (stopping()) throw link_error("spectrometer closing");
    std::lock_guard x(exchange_mutex_);
    in_step_with_ = nullptr;
    l->reset_input_buffer();
    l->write(sp::cmd_wifi_mode_on);
    setup_pause(sp::wifi_on_answer_wait, abort_gen_.load());
    return l->readline();
}

// ---- connection keeping -------------------------------------------------------------------------

void spectrometr_new::connect() {
    if (stopping()) return;
    // connect_ser() and connect_wifi() lock this mutex again on the same thread, so it has to be a
    // recursive one.
    std::lock_guard c(connect_mutex_);
    connect_ser();
    // USB goes first and Wi-Fi is the fallback; connect_wifi() returns at once if a connection
    // already stands. Without Wi-Fi support the pause keeps repeated attempts from following each
    // other immediately.
    if (!czy_jest_port_serial || !czy_connected) {
        if (czy_wifi_version) {
            connect_wifi();
        } else {
            setup_pause(1.0, abort_gen_.load());
        }
    }
}

// Sleeps on clk() in 20 ms slices and returns true once the time is up. False means shutdown, or
// that abort_gen_ has moved on from the value the caller noted, which disconnect() brings about.
bool spectrometr_new::setup_pause(double seconds, long abort_gen) {
    const double end = clk().now() + seconds;
    for (;;) {
        if (stopping() || abort_gen_.load() != abort_gen) return false;
        const double left = end - clk().now();
        if (left <= 0) return true;
        clk().sleep(std::min(pause_slice, left));
    }
}

bool spectrometr_new::accept_identification(const std::string& identification, const std::string& where, bool usb) {
    // The marker may stand anywhere in the text. On a refusal the reason stays in
    // connection_problem_ until a later failure replaces it or publish_connection() clears it.
    if (identification.find(sp::identification_marker) != std::string::npos) return true;
    const std::string why =
        identification.empty()
            ? "no identification from " + where + "; not connected"
            : "refused the device at " + where + ": it identifies as \"" + printable(identification) +
                  "\", not as a spectrometer (no \"" + std::string(sp::identification_marker) + "\"); not connected";
    connection_problem_ = why;
    if (usb) {
        usb_log_.failed(identification.empty() ? "silent" : "foreign", why);
    } else {
        wifi_log_.failed(identification.empty() ? "silent" : "foreign", "Błąd połączenia Wi-Fi: " + why);
    }
    return false;
}

// Brings a freshly identified instrument to a known state: offsets zeroed, then channel and time.
// It runs on the bound, still unpublished link; a link_error thrown here reaches the connect
// method, which drops the link.
void spectrometr_new::connection_setup(bool usb) {
    const long gen = abort_gen_.load();
    auto aborted = [&] { return stopping() || abort_gen_.load() != gen; };
    change_offset_B(0);
    change_offset_A(0);
    if (!czy_first_connect) {
        // The same instrument again: the channel and the time the user had.
        const std::string channel = kanal.get();
        if (channel == "Channel 1") {
            set_measure_channel_A_single();
        } else if (channel == "Both") {
            set_measure_channel_AB_single();
        } else {
            // "Channel 2" and any other text, an empty one included, end up here.
            set_measure_channel_B_single();
        }
        const long t = instrument_time_.load();
        // A time outside the limits is not sent, and the instrument keeps the one it has.
        if (t >= min_exprosure && t <= max_exporsure) change_time(t);
        return;
    }
    set_measure_channel_B_single();
    if (aborted()) throw link_error("connection set-up cut short");
    // The time is sent once per record, and a record changes only if its own command was answered.
    for (std::atomic<long>* record : {&time_1, &time_2}) {
        if (change_time(sp::first_connect_time_us)) *record = sp::first_connect_time_us;
    }
    if (usb) {
        // Over TCP the time is not read back and the coefficients are not compared.
        const long t = get_time();
        // time_1 takes what the instrument reports, which may differ from the 40000 us sent
        // because the wire value has steps of 0.2 us and is floored both ways.
        time_1 = t;
        time_2 = sp::first_connect_time_us;
        if (!setup_pause(0.1, gen)) throw link_error("connection set-up cut short");
        const auto device = odczyt_wsp_2_do_eproom();
        const bool same = sp::coefficients_match(device, calibration()->channel_2.coefficients);
        czy_zgodnosc_wsp_kalibracyjnych = same;
        if (!same) log()->warn("channel-2 wavelength coefficients in the instrument differ from the calibration file");
    }
    if (aborted()) throw link_error("connection set-up cut short");
    // Cleared at the very end, so a first set-up that was cut short is repeated in full on the
    // next attempt.
    czy_first_connect = false;
}

void spectrometr_new::publish_connection(const std::shared_ptr<link>& l, bool wifi) {
    {
        // The link moves from setup_link_ to ser_ under one lock, so a thread holding ser_mutex_
        // finds it in one place or the other and can close it.
        std::lock_guard g(ser_mutex_);
        setup_link_.reset();
        ser_ = l;
    }
    silent_checks_ = 0;
    connection_problem_ = std::string();
    ++connection_id_;
    czy_cnnected_by_wifi = wifi;
    czy_connected = true;  // last: the set-up is complete
}

// Tries the listed spectrometer ports in turn until one passes identification and set-up. A
// refused device is closed and the next port tried, whereas an exception ends the whole pass.
void spectrometr_new::connect_ser() {
    std::lock_guard c(connect_mutex_);
    if (stopping()) return;
    busy_scope busy(*this);
    czy_jest_port_serial = false;
    // Noted before any work, so a disconnect() at any later point shows up as a changed number.
    const long gen = abort_gen_.load();
    std::shared_ptr<link> l;
    std::string port_name;
    try {
        for (const auto& p : list_ports_()) {
            // After a success czy_connected is true, so this test also ends the loop.
            if (czy_connected || stopping() || abort_gen_.load() != gen) break;
            if (!is_spectrometer_port(p)) continue;
            port_name = p.name;
            l = make_link_(p.name);
            {
                // Made known before open(), so that disconnect() and shutdown() can close the link
                // while this thread is blocked on it.
                std::lock_guard g(ser_mutex_);
                setup_link_ = l;
            }
            l->open();
            czy_jest_port_serial = true;
            // The instrument's USB stack wants one close and reopen before it talks.
            l->close();
            l->open();
            // From here to the end of this loop pass, driver methods called on this thread use
            // `l`.
            bind_setup_link bound(this, l);
            wifi_mode_off();
            if (!setup_pause(sp::after_wifi_off, gen)) throw link_error("connection set-up cut short");
            const std::string identification = read_nazwa_i_seria();
            if (!accept_identification(identification, p.name, true)) {
                drop_link(l);
                l.reset();
                continue;
            }
            std::string sn;
            for (int i = 0; i < sp::serial_number_attempts && sn.empty() && !stopping(); ++i) sn = read_serial_number();
            // A different serial number means another instrument, which gets the full first
            // set-up. If none was read, the earlier number and state stand.
            if (!sn.empty() && sn != SERIAL_NUMBER.get()) {
                czy_first_connect = true;
                SERIAL_NUMBER = sn;
            }
            connection_setup(true);
            // Last look before publishing: a disconnect() during the set-up must not end in a
            // connection.
            if (stopping() || abort_gen_.load() != gen) throw link_error("connection set-up cut short");
            seria_i_nazwa = identification;
            publish_connection(l, false);
            usb_log_.succeeded();
            log()->info("connected over USB on {} ({}, {})", p.name, seria_i_nazwa.get(), SERIAL_NUMBER.get());
        }
    } catch (const std::exception& e) {
        if (!stopping()) {
            connection_problem_ = "USB connection failed on " + port_name + ": " + e.what();
            usb_log_.failed("error", connection_problem_.get());
        }
        // Disconnected means no link: the next pass starts over with the full connection.
        drop_link(l);
        czy_connected = false;
    }
    std::lock_guard g(ser_mutex_);
    setup_link_.reset();
}

void spectrometr_new::connect_wifi() {
    std::lock_guard c(connect_mutex_);
    if (czy_connected || stopping()) return;
    busy_scope busy(*this);
    const long gen = abort_gen_.load();
    std::shared_ptr<link> l;
    // The address without its scheme, for messages.
    const std::string where = tcp_name(host.get(), port).substr(tcp_scheme.size());
    try {
        l = make_link_(tcp_name(host.get(), port));
        {
            std::lock_guard g(ser_mutex_);
            setup_link_ = l;
        }
        l->open();
        // Unlike the USB path, no Wi-Fi mode off is sent here: this link itself runs through the
        // Wi-Fi module. The serial number is asked for once, without repeats.
        bind_setup_link bound(this, l);
        const std::string identification = read_nazwa_i_seria();
        if (!accept_identification(identification, where, false)) {
            drop_link(l);
        } else {
            const std::string sn = read_serial_number();
            if (!sn.empty() && sn != SERIAL_NUMBER.get()) czy_first_connect = true;
            SERIAL_NUMBER = sn;
            connection_setup(false);
            if (stopping() || abort_gen_.load() != gen) throw link_error("connection set-up cut short");
            seria_i_nazwa = identification;
            publish_connection(l, true);
            wifi_log_.succeeded();
            log()->info("connected over Wi-Fi to {} ({}, {})", where, seria_i_nazwa.get(), SERIAL_NUMBER.get());
        }
    } catch (const std::exception& e) {
        if (!stopping()) {
            connection_problem_ = std::string("Błąd połączenia Wi-Fi: ") + e.what();
            wifi_log_.failed("error", connection_problem_.get());
        }
        drop_link(l);
        czy_connected = false;
        czy_cnnected_by_wifi = false;
    }
    std::lock_guard g(ser_mutex_);
    setup_link_.reset();
}

void spectrometr_new::disconnect() {
    // Raised before setup_link_ is read: a set-up that has not yet stored its link there is
    // stopped by the number, and one that has is stopped by the close below as well.
    ++abort_gen_;  // a set-up in progress ends instead of connecting
    std::shared_ptr<link> setup;
    {
        std::lock_guard g(ser_mutex_);
        setup = setup_link_;
    }
    if (setup) setup->close();
    if (!czy_connected) return;
    drop_link(ser());
    czy_connected = false;
    czy_cnnected_by_wifi = false;
}

// If the listing throws, the instrument counts as not plugged in, so _check_once() leaves a
// working Wi-Fi link alone.
void spectrometr_new::check_spectrometr_plug_in() {
    bool present = false;
    try {
        for (const auto& p : list_ports_()) present = present || is_spectrometer_port(p);
    } catch (const std::exception& e) {
        log()->warn("listing serial ports failed: {}", e.what());
    }
    czy_plug_in = present;
}

// One pass: connect if there is no link, probe an idle link, notice a closed one, and move from
// Wi-Fi to USB when the cable is in.
void spectrometr_new::_check_once() {
    if (stopping()) return;
    if (!ser()) connect();

    // During a measurement the probe is left out, since its command would get in between the
    // worker's exchanges.
    if (auto l = ser(); l && l->is_open() && !czy_trwa_pomiar) {
        std::lock_guard g(_lock);
        // The flag is checked again under the lock: a worker may have started meanwhile.
        if (!czy_trwa_pomiar && !stopping()) {
            try {
                // Only a reply of the identification's own form means alive.
                const auto line = exchange(*l, sp::cmd_identify);
                if (line) {
                    czy_connected = true;
                    silent_checks_ = 0;
                } else if (++silent_checks_ > sp::check_loop_silent_limit) {
                    connection_lost(l, "no answer to " + std::to_string(silent_checks_.load()) + " alive checks");
                    silent_checks_ = 0;
                }
            } catch (const std::exception& e) {
                if (!stopping()) connection_lost(l, std::string("link error: ") + e.what());
                silent_checks_ = 0;
            }
        }
    }

    // Done even while a measurement is running, because it sends nothing.
    if (auto l = ser(); l && !l->is_open()) {
        connection_lost(l, "the link closed (the instrument or its Wi-Fi module went away)");
    }

    check_spectrometr_plug_in();
    if (czy_plug_in && czy_cnnected_by_wifi) {
        log()->info("USB spectrometer plugged in; leaving the Wi-Fi link");
        // With ser_ empty the next pass calls connect(), which tries USB first. connection_lost()
        // is bypassed, so the switch is not counted as a loss.
        drop_link(ser());
        czy_connected = false;
        czy_cnnected_by_wifi = false;
        silent_checks_ = 0;
    }
}

// True when the full time has passed, false as soon as any stop condition holds. `st` may be null.
bool spectrometr_new::sleep_unless_stopped(double seconds, const std::stop_token* st) {
    // Short slices keep end_ping_thread() prompt without a clock that can be interrupted.
    constexpr double slice = 0.05;
    const double end = clk().now() + seconds;
    for (;;) {
        if (_stop_event || !czy_loop || stopping() || (st && st->stop_requested())) return false;
        const double left = end - clk().now();
        if (left <= 0) return true;
        clk().sleep(std::min(slice, left));
    }
}

void spectrometr_new::check_loop_body(std::stop_token st) {
    while (!st.stop_requested() && !_stop_event && czy_loop && !stopping()) {
        try {
            _check_once();
        } catch (const std::exception& e) {
            // A failing pass must not end the loop that keeps the connection.
            log()->error("check loop pass failed: {}", e.what());
        }
        if (!sleep_unless_stopped(sp::check_loop_period, &st)) break;
    }
    {
        // Changed under check_mutex_: otherwise the change and the notification could fall between
        // the waiter's test and its sleep, and end_ping_thread() would wait its full 2 s.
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
    if (stopping()) return;
    // Set again after the old thread is joined and before the new one starts, because the loop
    // tests these flags before its first pass.
    czy_loop = true;
    _stop_event = false;
    check_running_ = true;
    check_thread_ = start_jthread("spectrometer-check", [this](std::stop_token st) { check_loop_body(st); });
}

void spectrometr_new::end_ping_thread() {
    // Comes first because closing the link ends a read the check thread may be waiting in, so the
    // wait below is usually short.
    disconnect();
    czy_loop = false;
    _stop_event = true;
    if (!check_thread_.joinable()) return;
    check_thread_.request_stop();
    std::unique_lock g(check_mutex_);
    const bool ended = check_cv_.wait_for(g, std::chrono::seconds(2), [this] { return !check_running_.load(); });
    g.unlock();
    // A pass stuck in an exchange is left to finish; start_ping_thread or the destructor joins it.
    if (ended) check_thread_.join();
}

}  // namespace station
