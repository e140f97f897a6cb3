#include "dmx/ruchoma_glowa.h"

#include <cmath>
#include <map>

#include "common/error_hooks.h"
#include "common/log.h"
#include "link/serial_link.h"

namespace station {

namespace {

auto logger() { return logging::get("dmx"); }

std::shared_ptr<link> open_serial(const std::string& name, int baud) {
    serial_settings s;
    s.baud = baud;
    s.data_bits = 8;
    s.stop_bits = 2;
    s.read_timeout = 0.0;
    s.write_timeout = 1.0;
    auto l = std::make_shared<serial_link>(name, s);
    l->open();
    return l;
}

constexpr double break_hold = 0.001;
constexpr double mark_after_break = 20e-6;
constexpr double frame_pause = 0.05;
constexpr double reconnect_wait = 1.0;
constexpr double stop_poll = 0.01;

}  // namespace

ruchoma_glowa::ruchoma_glowa(glowa_options options)
    : db(options.db_file), options_(std::move(options)),
      clock_(options_.clock ? options_.clock : default_clock_ptr()) {
    if (!options_.list_ports) options_.list_ports = [] { return list_ports(); };
    if (!options_.open_port) options_.open_port = open_serial;
}

ruchoma_glowa::~ruchoma_glowa() { run_cleanup("ruchoma_glowa", [this] { stop_contionus_send_frame(); }); }

std::shared_ptr<link> ruchoma_glowa::port() const {
    std::lock_guard l(port_m_);
    return link_;
}

bool ruchoma_glowa::open_interface() {
    std::vector<port_info> ports;
    try {
        ports = options_.list_ports();
    } catch (const std::exception& e) {
        logger()->warn("Listing the serial ports failed: {}", e.what());
    }
    for (const auto& p : ports) {
        if (p.vid != dmx_interface_vid || (p.pid != dmx_interface_pid && p.pid != dmx_interface_pid_byte)) continue;
        try {
            auto l = options_.open_port(p.name, speed);
            if (!l || !l->is_open()) throw link_error("port did not open");
            {
                std::lock_guard g(port_m_);
                if (link_) link_->close();
                link_ = std::move(l);
            }
            czy_kamami = p.pid == dmx_interface_pid_byte;
            logger()->info("DMX interface {} (pid {}) opened", p.name, p.pid);
            return true;
        } catch (const std::exception& e) {
            czy_connected = false;
            czy_kamami = false;
            logger()->warn("DMX interface {} does not open: {}", p.name, e.what());
        }
    }
    return false;
}

bool ruchoma_glowa::connect_glowa() {
    if (!open_interface()) return false;
    czy_connected = true;
    return true;
}

void ruchoma_glowa::disconnect() {
    std::shared_ptr<link> l;
    {
        std::lock_guard g(port_m_);
        l = std::move(link_);
    }
    if (l) l->close();
    czy_connected = false;
}

void ruchoma_glowa::send_break() {
    auto l = port();
    if (!l) throw link_error("DMX port not open");
    if (!czy_kamami) {
        l->set_break(true);
        clock_->sleep(break_hold);
        l->set_break(false);
    } else {
        // 0x00 at 57600 baud holds the line low for 9 bit times (about 156 us).
        l->set_baud(dmx_byte_break_baud);
        l->write(std::string(1, '\0'));
        l->drain();
        l->set_baud(speed);
    }
    clock_->sleep(mark_after_break);
}

dmx_frame ruchoma_glowa::get_frame() const {
    std::lock_guard l(frame_m_);
    return frame_;
}

bool ruchoma_glowa::send_frame() {
    const dmx_frame snap = get_frame();
    std::string bytes(dmx_frame_size, '\0');
    for (int i = 0; i < dmx_frame_size; ++i) bytes[std::size_t(i)] = char(static_cast<unsigned char>(snap[std::size_t(i)]));
    try {
        auto l = port();
        if (!l) return false;
        send_break();
        // A write time-out raises too: a stalled interface is a failed send, not a silent loss.
        l->write(bytes);
        l->drain();
    } catch (const std::exception& e) {
        logger()->warn("DMX frame not sent: {}", e.what());
        return false;
    }
    frames_sent_.fetch_add(1);
    clock_->sleep(frame_pause);
    return true;
}

void ruchoma_glowa::continous_send_frame(std::stop_token stop) {
    while (capture && !stop.stop_requested()) {
        if (czy_connected) {
            if (!send_frame()) disconnect();
        } else {
            for (double t = 0; t < reconnect_wait && capture && !stop.stop_requested(); t += stop_poll)
                clock_->sleep(stop_poll);
            if (!capture || stop.stop_requested()) break;
            // An interface that opens but takes no bytes (stalled) is not connected: it counts
            // as connected once a frame went out through it.
            if (open_interface()) {
                if (send_frame())
                    czy_connected = true;
                else
                    disconnect();
            }
        }
    }
}

void ruchoma_glowa::start_contionus_send_frame() {
    if (sender_.joinable()) return;
    capture = true;
    sender_ = start_jthread("dmx-sender", [this](std::stop_token st) { continous_send_frame(st); });
}

void ruchoma_glowa::stop_contionus_send_frame() {
    capture = false;
    if (sender_.joinable()) {
        sender_.request_stop();
        sender_.join();
    }
    sender_ = std::jthread();
    disconnect();
}

std::optional<std::string> ruchoma_glowa::read_gdtf_mode(const std::string& path) {
    auto f = read_gdtf_file(path);
    if (!f) return f.err().what();
    {
        std::lock_guard l(frame_m_);
        frame_.fill(0);
    }
    sciezka = path;
    head_name = f->name;
    csv_modes.clear();
    for (const auto& m : f->modes) csv_modes.push_back(m.name);
    profile_ = std::move(*f);
    // Slot indices of the earlier profile name no channel of this one.
    pan_ok_ = tilt_ok_ = false;
    return std::nullopt;
}

void ruchoma_glowa::read_gdtf_channel() {
    zakres_Pan = -1;
    zakres_Tilt = -1;
    csv_glowa.clear();
    csv_modes.clear();
    csv_kanaly.clear();
    unsent_channels.clear();
    pan_ok_ = tilt_ok_ = false;
    dmx_frame built{};
    if (!profile_) {
        std::lock_guard l(frame_m_);
        frame_ = built;
        return;
    }
    if (nr_mode < 1 || nr_mode > int(profile_->modes.size())) nr_mode = 1;
    const auto& mode = profile_->modes[std::size_t(nr_mode - 1)];
    csv_glowa.push_back({"Nazwa glowy", profile_->name});
    csv_glowa.push_back({"MODE numer: ", mode.name});
    csv_glowa.push_back({"", "", ""});
    for (const auto& m : profile_->modes) csv_modes.push_back(m.name);

    auto frame_index = [&](int offset) { return offset + dmx_start - 1; };
    auto usable = [](int idx) { return idx >= 1 && idx < dmx_frame_size; };
    for (const auto& ch : mode.channels) {
        if (ch.offsets.empty()) continue;
        if (ch.dmx_break != 1) {
            for (int o : ch.offsets)
                unsent_channels.push_back(std::to_string(ch.dmx_break) + "." + std::to_string(o) + " " + ch.name);
            continue;
        }
        // Slots sit at their offsets, so gaps and reordered offsets land where the profile says.
        const int n = int(ch.offsets.size());
        const std::uint64_t def = ch.default_value();
        for (int i = 0; i < n; ++i) {
            const int o = ch.offsets[std::size_t(i)];
            if (int(csv_kanaly.size()) < o) csv_kanaly.resize(std::size_t(o));
            csv_kanaly[std::size_t(o - 1)] = ch.function_name;
            const int idx = frame_index(o);
            if (usable(idx)) built[std::size_t(idx)] = int((def >> (8 * (n - 1 - i))) & 0xFF);
        }
        const std::string& nm = ch.function_name;
        const double range = std::abs(ch.physical_from) + std::abs(ch.physical_to);
        auto qualifies = [&](const char* word) {
            if (nm.find(word) == std::string::npos || nm.find('/') != std::string::npos) return false;
            // An endless-rotation or speed function named like the axis is not the axis.
            if (!ch.attribute.empty() && ch.attribute != word) return false;
            return range > 100 && usable(frame_index(ch.offsets[0]));
        };
        auto take = [&](axis_slots& a, int& i1, int& i2) {
            a.coarse = frame_index(ch.offsets[0]);
            a.fine = n >= 2 && usable(frame_index(ch.offsets[1])) ? frame_index(ch.offsets[1]) : 0;
            i1 = a.coarse;
            if (n >= 2) i2 = frame_index(ch.offsets[1]);
        };
        if (qualifies("Pan")) {
            zakres_Pan = range;
            take(pan_, nr_pan1, nr_pan2);
            pan_ok_ = true;
        }
        if (qualifies("Tilt")) {
            zakres_Tilt = range;
            take(tilt_, nr_tilt1, nr_tilt2);
            tilt_ok_ = true;
        }
    }
    if (zakres_Pan > 1) {
        pan_kalmin = int(std::trunc(256.0 * (1.0 - 370.0 / zakres_Pan)));
        pan_kalmax = int(std::trunc(256.0 * (1.0 - 360.0 / zakres_Pan)));
    }
    auto at = [&](int idx) { return usable(idx) ? built[std::size_t(idx)] : 0; };
    if (pan_ok_) {
        start_pan1 = at(pan_.coarse);
        start_pan2 = pan_.fine ? at(pan_.fine) : 0;
    }
    if (tilt_ok_) {
        start_tilt1 = at(tilt_.coarse);
        start_tilt2 = tilt_.fine ? at(tilt_.fine) : 0;
    }
    std::lock_guard l(frame_m_);
    frame_ = built;
}

bool ruchoma_glowa::add_calibrated_fixture(const std::string& filename, const std::string& fixture_name,
                                           const CalibrationDB::date_time& when, double pan_range, double tilt_range,
                                           double step_t) {
    return db.add_record(filename, fixture_name, when, pan_range, tilt_range, step_t);
}

std::vector<CalibrationDB::record> ruchoma_glowa::find_calibrated_fixture(const std::string& name) const {
    return db.find_by_fixture(name);
}

std::vector<CalibrationDB::record>& ruchoma_glowa::get_all_calibrated_fixtures() { return db.get_all(); }

std::optional<std::pair<int, int>> ruchoma_glowa::split(double position) {
    if (!std::isfinite(position) || std::abs(position) > 1e9) return std::nullopt;
    const double p = std::nearbyint(position);  // to nearest, ties to even
    const double coarse = std::floor(p / 256.0);
    const double fine = p - 256.0 * coarse;
    if (coarse < 0 || coarse > 255 || fine < 0 || fine > 255) return std::nullopt;
    return std::make_pair(int(coarse), int(fine));
}

bool ruchoma_glowa::write_axis(dmx_frame& f, const axis_slots& a, const std::pair<int, int>& v) const {
    f[std::size_t(a.coarse)] = v.first;
    if (a.fine) f[std::size_t(a.fine)] = v.second;
    return true;
}

bool ruchoma_glowa::set_pan(double position) {
    const auto v = split(position);
    if (!v || !pan_ok_) return false;
    std::lock_guard l(frame_m_);
    return write_axis(frame_, pan_, *v);
}

bool ruchoma_glowa::set_tilt(double position) {
    const auto v = split(position);
    if (!v || !tilt_ok_) return false;
    std::lock_guard l(frame_m_);
    return write_axis(frame_, tilt_, *v);
}

bool ruchoma_glowa::set_pan_tilt(double pan, double tilt) {
    const auto p = split(pan);
    const auto t = split(tilt);
    if (!p || !t || !pan_ok_ || !tilt_ok_) return false;
    std::lock_guard l(frame_m_);
    write_axis(frame_, pan_, *p);
    write_axis(frame_, tilt_, *t);
    return true;
}

bool ruchoma_glowa::set_slot(int index, int value) {
    if (index < 1 || index >= dmx_frame_size || value < 0 || value > 255) return false;
    std::lock_guard l(frame_m_);
    frame_[std::size_t(index)] = value;
    return true;
}

int ruchoma_glowa::slot(int index) const {
    if (index < 0 || index >= dmx_frame_size) return 0;
    std::lock_guard l(frame_m_);
    return frame_[std::size_t(index)];
}

}  // namespace station
