#include "sim/spectrometer_device.h"

#include <algorithm>
#include <cmath>

#include "spectrometer/protocol_constants.h"

namespace station::sim {

namespace sp = station::spectrometer;

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void put_byte(std::string& s, std::uint8_t b) {
    s += hex_digits[b >> 4];
    s += hex_digits[b & 0x0f];
}

// 16-bit number as 4 hex digits, low byte first.
void put_le16(std::string& s, std::uint32_t v) {
    put_byte(s, std::uint8_t(v & 0xff));
    put_byte(s, std::uint8_t((v >> 8) & 0xff));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits at s[i], or -1.
int hex_byte(std::string_view s, std::size_t i) {
    const int hi = hex_value(s[i]);
    const int lo = hex_value(s[i + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A reply in the data grammar: lower-case command character, length, payload digits.
std::string data_reply(char c, std::size_t length, std::string_view payload) {
    std::string s;
    s.reserve(1 + 4 + payload.size() + 2);
    s += c;
    put_le16(s, std::uint32_t(length));
    s += payload;
    s += "\r\n";
    return s;
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (auto b : bytes) put_byte(s, b);
    return s;
}

std::size_t expected_argument_bytes(char c) {
    switch (c) {
        case sp::cmd_char_identify:
        case sp::cmd_char_serial_number:
        case sp::cmd_char_trigger:
        case sp::cmd_char_bridge_open:
        case sp::cmd_char_read_time: return 0;
        case sp::cmd_char_channel:
        case sp::cmd_char_status:
        case sp::cmd_char_read_frame:
        case sp::cmd_char_wifi_mode: return 1;
        case sp::cmd_char_memory_read: return 2;
        case sp::cmd_char_offset:
        case sp::cmd_char_set_time:
        case sp::cmd_char_memory_write: return 3;
        default: return std::size_t(-1);
    }
}

}  // namespace

std::uint32_t time_value_for_us(double t_us) {
    const double v = std::floor((t_us - 9.6) / 0.2);
    if (!(v > 0)) return 0;
    if (v >= double(sp::time_value_max)) return sp::time_value_max;
    return static_cast<std::uint32_t>(v);
}

double time_us_for_value(std::uint32_t v) { return double(v) * 0.2 + 9.6; }

spectrometer_device::spectrometer_device(spectrometer_device_config config)
    : config_(std::move(config)),
      clock_(config_.clock ? config_.clock : station::default_clock_ptr()),
      model_(config_.seed),
      memory_(config_.memory ? *config_.memory : spectrometer_memory::demo()),
      esp_(config_.wifi_module),
      fast_(config_.fast),
      time_value_(time_value_for_us(config_.power_on_time_us)),
      wifi_mode_(config_.wifi_mode) {}

spectrometer_reply spectrometer_device::error_reply(std::uint8_t code) {
    std::string payload;
    put_byte(payload, code);
    return {data_reply('e', 1, payload), 0.0};
}

std::vector<spectrometer_reply> spectrometer_device::execute(std::string_view line) {
    if (line.empty()) return {};
    const char c = line[0];
    const std::string_view rest = line.substr(1);
    const std::size_t want = expected_argument_bytes(c);
    if (want == std::size_t(-1)) return {error_reply(error_unknown_command)};

    // Either nothing after the command character, or a length and exactly that many bytes.
    std::vector<std::uint8_t> args;
    if (!rest.empty()) {
        if (rest.size() < 4) return {error_reply(error_bad_arguments)};
        const int lo = hex_byte(rest, 0);
        const int hi = hex_byte(rest, 2);
        if (lo < 0 || hi < 0) return {error_reply(error_bad_arguments)};
        const std::size_t n = std::size_t(lo) | (std::size_t(hi) << 8);
        if (rest.size() != 4 + 2 * n) return {error_reply(error_bad_arguments)};
        for (std::size_t i = 0; i < n; ++i) {
            const int b = hex_byte(rest, 4 + 2 * i);
            if (b < 0) return {error_reply(error_bad_arguments)};
            args.push_back(std::uint8_t(b));
        }
    }
    if (args.size() != want) return {error_reply(error_bad_arguments)};

    const double now = clock_->now();
    std::lock_guard l(m_);
    update_wifi_locked(now);
    return execute_locked(c, args, now);
}

std::vector<spectrometer_reply> spectrometer_device::execute_locked(char c, const std::vector<std::uint8_t>& a,
                                                                    double now) {
    const auto reply = [](std::string s, double not_before = 0.0) {
        return std::vector<spectrometer_reply>{spectrometer_reply{std::move(s), not_before}};
    };
    switch (c) {
        case sp::cmd_char_identify: {
            const auto& text =
                faults_.get().foreign_identification ? config_.foreign_identification : config_.identification;
            return reply(data_reply(sp::reply_identify, text.size(), text));
        }
        case sp::cmd_char_serial_number:
            return reply(data_reply(sp::reply_serial_number, config_.serial_number.size(), config_.serial_number));
        case sp::cmd_char_channel:
            if (a[0] > 3) return {error_reply(error_bad_arguments)};
            channel_mask_ = a[0];
            return reply(data_reply('k', 1, hex_of(a)));
        case sp::cmd_char_offset:
            if (a[0] > 1) return {error_reply(error_bad_arguments)};
            offsets_[a[0]] = std::uint16_t(a[1] | (a[2] << 8));
            return reply(data_reply('o', 3, hex_of(a)));
        case sp::cmd_char_set_time:
            time_value_ = std::uint32_t(a[0]) | (std::uint32_t(a[1]) << 8) | (std::uint32_t(a[2]) << 16);
            return reply(data_reply('t', 3, hex_of(a)));
        case sp::cmd_char_read_time:
            return reply(data_reply(sp::reply_read_time, 3,
                                    hex_of({std::uint8_t(time_value_), std::uint8_t(time_value_ >> 8),
                                            std::uint8_t(time_value_ >> 16)})));
        case sp::cmd_char_trigger: {
            const double t_us = time_us_for_value(time_value_);
            const double factor = model_.illuminance_factor(t_us * 1e-6);
            ++triggers_;
            for (int ch = 0; ch < spectrometer_channels; ++ch) {
                if (!(channel_mask_ & (1 << ch))) continue;
                frames_[ch] = model_.acquire(ch, t_us, factor);
                auto& h = stamps_[ch];
                h.push_back({triggers_, frames_[ch]});
                if (h.size() > frame_stamp_history) h.pop_front();
            }
            ready_at_ = now + t_us * 1e-6;
            return reply(data_reply('m', 0, ""));
        }
        case sp::cmd_char_status: {
            const std::uint8_t status = a[0] == sp::status_register && ready_locked(now) ? sp::status_ready_value : 0;
            return reply(data_reply('r', 2, hex_of({a[0], status})));
        }
        case sp::cmd_char_read_frame:
            if (a[0] > 1) return {error_reply(error_bad_arguments)};
            // Still integrating: the frame goes out when it is done.
            return reply(frame_reply_locked(a[0], faults_.get().wrong_frame_length), ready_at_);
        case sp::cmd_char_memory_read: {
            const std::size_t address = a[0] | (a[1] << 8);
            const auto v = memory_.read(address);
            return reply(data_reply(sp::reply_memory_read, 4, hex_of({a[0], a[1], v.value_or(0), std::uint8_t(v ? 0 : 1)})));
        }
        case sp::cmd_char_memory_write: {
            const std::size_t address = a[0] | (a[1] << 8);
            const bool ok = memory_.write(address, a[2]);
            return reply(data_reply('h', 4, hex_of({a[0], a[1], a[2], std::uint8_t(ok ? 0 : 1)})));
        }
        case sp::cmd_char_wifi_mode:
            if (a[0] > 1) return {error_reply(error_bad_arguments)};
            wifi_mode_ = a[0] == 1;
            wifi_grace_pending_ = wifi_mode_ && config_.wifi_usb_grace > 0 && usb_links_ > 0;
            wifi_on_at_ = now;
            return reply(data_reply(sp::cmd_char_wifi_mode, 1, hex_of(a)));
        case sp::cmd_char_bridge_open:
            bridge_ = true;
            return {};
        default:
            return {error_reply(error_unknown_command)};
    }
}

std::string spectrometer_device::frame_reply_locked(int channel, bool wrong_length) const {
    std::string s;
    s.reserve(sp::frame_line_length);
    s += sp::reply_frame;
    put_le16(s, std::uint32_t(wrong_length ? sp::frame_payload_length + 1 : sp::frame_payload_length));
    put_byte(s, channel == 0 ? sp::frame_channel_a : sp::frame_channel_b);
    put_byte(s, sp::status_ready_value);
    for (std::uint16_t count : frames_[channel]) {
        // Bipolar reading: sample = count - 32768 as a 16-bit two's-complement number.
        const auto sample = std::uint16_t(count ^ 0x8000u);
        put_le16(s, sample);
    }
    s += "\r\n";
    return s;
}

void spectrometer_device::ctrl_z() {
    std::lock_guard l(m_);
    bridge_ = false;
}

bool spectrometer_device::bridge_open() const {
    std::lock_guard l(m_);
    return bridge_;
}

std::vector<spectrometer_reply> spectrometer_device::bridge_line(std::string_view line) {
    const double now = clock_->now();
    std::lock_guard l(m_);
    return esp_.handle(line, now);
}

bool spectrometer_device::fast() const {
    std::lock_guard l(m_);
    return fast_;
}

void spectrometer_device::set_fast(bool fast) {
    std::lock_guard l(m_);
    fast_ = fast;
}

void spectrometer_device::set_usb_present(bool present) {
    const double now = clock_->now();
    std::lock_guard l(m_);
    update_wifi_locked(now);
    usb_links_ = present ? usb_links_ + 1 : std::max(0, usb_links_ - 1);
    // Unplugged in time: Wi-Fi stays on.
    if (usb_links_ == 0) wifi_grace_pending_ = false;
}

bool spectrometer_device::tcp_reachable() {
    const double now = clock_->now();
    std::lock_guard l(m_);
    update_wifi_locked(now);
    return wifi_mode_ || !config_.tcp_needs_wifi_mode;
}

void spectrometer_device::update_wifi_locked(double now) {
    if (wifi_grace_pending_ && now >= wifi_on_at_ + config_.wifi_usb_grace) {
        wifi_grace_pending_ = false;
        if (usb_links_ > 0) wifi_mode_ = false;
    }
}

void spectrometer_device::set_illuminance(double lx) {
    std::lock_guard l(m_);
    model_.source().set_illuminance(lx);
}

double spectrometer_device::illuminance() const {
    std::lock_guard l(m_);
    return model_.source().illuminance();
}

void spectrometer_device::set_spectrum(std::function<double(double)> relative) {
    std::lock_guard l(m_);
    model_.source().set_shape(std::move(relative));
}

void spectrometer_device::set_illuminance_factor(std::function<double()> factor) {
    std::lock_guard l(m_);
    model_.set_illuminance_factor(std::move(factor));
}

void spectrometer_device::set_exposure_factor(std::function<double(double)> factor) {
    std::lock_guard l(m_);
    model_.set_exposure_factor(std::move(factor));
}

void spectrometer_device::set_noise_sigma(double sigma) {
    std::lock_guard l(m_);
    model_.set_noise_sigma(sigma);
}

double spectrometer_device::spectral_irradiance(double nm) const {
    std::lock_guard l(m_);
    return model_.source().irradiance(nm) * model_.illuminance_factor();
}

spectrometer_device::state spectrometer_device::snapshot() {
    const double now = clock_->now();
    std::lock_guard l(m_);
    update_wifi_locked(now);
    state s;
    s.channel_mask = channel_mask_;
    s.time_value = time_value_;
    s.integration_time_us = time_us_for_value(time_value_);
    s.offsets = offsets_;
    s.wifi_mode = wifi_mode_;
    s.bridge_open = bridge_;
    s.usb_present = usb_links_ > 0;
    s.triggers = triggers_;
    s.frame_ready = ready_locked(now);
    return s;
}

spectrometer_counts spectrometer_device::frame(int channel) const {
    std::lock_guard l(m_);
    return frames_.at(channel);
}

std::optional<long> spectrometer_device::trigger_of(int channel, const std::vector<double>& counts) const {
    if (counts.size() != std::size_t(spectrometer_pixels)) return std::nullopt;
    std::lock_guard l(m_);
    const auto& h = stamps_.at(channel);
    // Newest first: a frame read twice belongs to its latest trigger only if noise made it equal.
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
        if (std::equal(it->counts.begin(), it->counts.end(), counts.begin(),
                       [](std::uint16_t a, double b) { return double(a) == b; }))
            return it->trigger;
    }
    return std::nullopt;
}

}  // namespace station::sim
