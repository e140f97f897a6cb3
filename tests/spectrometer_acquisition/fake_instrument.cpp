/*
 * Simulates a two-channel spectrometer that answers text commands over an in-memory link, and
 * prepares a folder of calibration files for the driver under test. The constructor fills the
 * calibration memory and registers handle as the peer's command handler. A T command sets the
 * integration time, M computes and stores a frame for both channels at that time, and Q sends the
 * stored frame, so a Q before the first M gets an empty reply. Setters and counters share this
 * state with handle under m_. The source and frame callbacks run while that mutex is held, so they
 * must not call members that lock it.
 */
#include "fake_instrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demo_instrument.h"

namespace station::test {

namespace {

namespace fs = std::filesystem;

std::string hex_byte(unsigned v) {
    static const char* d = "0123456789abcdef";
    return {d[(v >> 4) & 15], d[v & 15]};
}

// Low byte first, two hex digits per byte: le(952, 3) gives "b80300". Keep bytes at 4 or below,
// since a larger shift of a 32-bit unsigned is undefined.
std::string le(unsigned v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += hex_byte((v >> (8 * i)) & 0xFF);
    return s;
}

// Inverse of le: "b80300" gives 0x0003b8 = 952. An odd last digit is ignored, and std::stoul
// throws if a pair does not start with a hex digit.
unsigned parse_le(std::string_view digits) {
    unsigned v = 0;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const unsigned byte =
            static_cast<unsigned>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16));
        v |= byte << (8 * (i / 2));
    }
    return v;
}

// The length is in hex but the text itself goes out as plain characters, so a 25-character text
// after 'i' starts "i1900".
std::string text_reply(char c, std::string_view text) {
    return std::string(1, c) + le(static_cast<unsigned>(text.size()), 2) + std::string(text) + "\r\n";
}

void put_float(std::array<std::uint8_t, 4096>& mem, unsigned start, std::size_t index, double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    // Floats are stored high byte first, unlike the integers in commands: 336.5 becomes 43 a8 40
    // 00.
    for (unsigned k = 0; k < 4; ++k)
        mem[start + 4 * index + k] = static_cast<std::uint8_t>(bits >> (24 - 8 * k));
}

}  // namespace

fake_instrument::fake_instrument() : ends_(make_memory_link_pair(0.2)) {
    peer_ = std::make_unique<scripted_peer>(ends_.b);
    peer_->otherwise([this](std::string_view c) { return handle(c); });
    // The blocks adjoin without overlap: six 4-byte floats at 21..44 and 45..68, then two each at
    // 69..76 and 77..84.
    for (std::size_t i = 0; i < 6; ++i) {
        put_float(memory_, 21, i, demo::coefficients_1[i]);
        put_float(memory_, 45, i, demo::coefficients_2[i]);
    }
    put_float(memory_, 69, 0, demo::dark_a_1);
    put_float(memory_, 69, 1, demo::dark_b_1);
    put_float(memory_, 77, 0, demo::dark_a_2);
    put_float(memory_, 77, 1, demo::dark_b_2);
}

fake_instrument::~fake_instrument() {
    // The peer's callback holds this, and members declared after peer_ would otherwise be
    // destroyed before it.
    peer_.reset();
}

spectrometr_options fake_instrument::options(std::shared_ptr<station::clock> clock, fs::path files_folder) {
    spectrometr_options o;
    o.clock = std::move(clock);
    o.files_folder = std::move(files_folder);
    o.load_calibration = true;
    o.list_ports = [] {
        port_info p;
        p.name = "fake0";
        p.vid = 7045;
        p.pid = 1;
        p.serial = std::string(demo::serial_number);
        return std::vector<port_info>{p};
    };
    auto a = ends_.a;
    // Every call returns the same link end, whatever port name is asked for.
    o.make_link = [a](const std::string&) -> std::shared_ptr<link> { return a; };
    o.connect_at_start = true;
    o.start_check_loop = false;
    return o;
}

void fake_instrument::set_source(std::function<double(double)> e) {
    std::lock_guard l(m_);
    source_ = std::move(e);
}

void fake_instrument::set_noise(double sigma, unsigned seed) {
    std::lock_guard l(m_);
    noise_ = sigma;
    // Reseeding makes the noise sequence repeatable for a given seed.
    rng_.seed(seed);
}

void fake_instrument::set_frames(std::function<std::vector<int>(int, long, int)> f) {
    std::lock_guard l(m_);
    frames_ = std::move(f);
}

void fake_instrument::fail_reads(int channel, int n) {
    std::lock_guard l(m_);
    // Replaces any failures still pending, so 0 cancels them. The channel number is used directly
    // as the index, which is why the per-channel arrays have three slots.
    fail_reads_[static_cast<std::size_t>(channel)] = n;
}

void fake_instrument::not_ready(int n) {
    std::lock_guard l(m_);
    not_ready_ = n;
}

long fake_instrument::time_us() const {
    std::lock_guard l(m_);
    return time_us_;
}

int fake_instrument::triggers() const {
    std::lock_guard l(m_);
    return triggers_;
}

int fake_instrument::frame_reads(int channel) const {
    std::lock_guard l(m_);
    return reads_[static_cast<std::size_t>(channel)];
}

int fake_instrument::status_queries() const {
    std::lock_guard l(m_);
    return status_;
}

std::vector<long> fake_instrument::times_set() const {
    std::lock_guard l(m_);
    return times_set_;
}

std::vector<int> fake_instrument::last_counts(int channel) const {
    std::lock_guard l(m_);
    return frame_[static_cast<std::size_t>(channel)];
}

std::vector<int> fake_instrument::model_counts(int channel, long t_us) const {
    const auto& c = channel == 1 ? demo::coefficients_1 : demo::coefficients_2;
    const double a = channel == 1 ? demo::dark_a_1 : demo::dark_a_2;
    const double b = channel == 1 ? demo::dark_b_1 : demo::dark_b_2;
    std::vector<int> out(288);
    // Pixels count from 1 in the wavelength polynomial but from 0 in the vector. With no source
    // only the dark level remains: channel 1 at 40000 us gives 0.002 * 40000 + 2400 = 2480 counts.
    for (int p = 1; p <= 288; ++p) {
        const double lambda = demo::wavelength(c, p);
        const double e = source_ ? source_(lambda) : 0.0;
        const double counts =
            e * demo::responsivity(lambda) * static_cast<double>(t_us) + a * static_cast<double>(t_us) + b;
        out[static_cast<std::size_t>(p - 1)] = static_cast<int>(std::clamp(std::round(counts), 0.0, 65535.0));
    }
    return out;
}

std::string fake_instrument::frame_line(int channel) {
    auto& n = fail_reads_[static_cast<std::size_t>(channel)];
    if (n > 0) {
        --n;
        return "q4202010\r\n";  // cut short
    }
    // The length 4202, low byte first, is 0x0242 = 578 bytes: two here plus 288 counts of two
    // bytes. It is fixed, so a scripted frame must also hold 288 counts to match it.
    std::string s = "q4202" + hex_byte(channel == 1 ? 0 : 1) + "80";
    // Counts are sent offset by 32768 as 16-bit values: 0 goes out as "0080", 32768 as "0000" and
    // 65535 as "ff7f".
    for (const int c : frame_[static_cast<std::size_t>(channel)])
        s += le(static_cast<unsigned>(c - 32768) & 0xFFFF, 2);
    return s + "\r\n";
}

std::optional<std::string> fake_instrument::handle(std::string_view cmd) {
    std::lock_guard l(m_);
    // An empty string marks the command as handled with nothing to send, unlike the nullopt
    // returned for an unknown command.
    if (cmd == "\x1a" || cmd.substr(0, 1) == "|") return std::string();
    if (cmd == "I\n") return text_reply('i', demo::identification);
    if (cmd == "N\n") return text_reply('n', demo::serial_number);
    if (cmd.substr(0, 1) == "K") return std::string("k0000\r\n");
    if (cmd.substr(0, 1) == "O") return std::string("o0000\r\n");
    if (cmd.substr(0, 5) == "T0300" && cmd.size() == 12) {
        const unsigned v = parse_le(cmd.substr(5, 6));
        time_value_ = v;
        // Register steps are 0.2 us on top of 9.6 us, cut to whole microseconds: 1000 gives 209.6,
        // kept as 209.
        time_us_ = static_cast<long>(std::floor(v * 0.2 + 9.6));
        times_set_.push_back(time_us_);
        return std::string("t0000\r\n");
    }
    if (cmd == "X0000\n") return "x0300" + le(time_value_, 3) + "\r\n";
    if (cmd == "M\n") {
        ++triggers_;
        for (int ch = 1; ch <= 2; ++ch) {
            auto f = frames_ ? frames_(ch, time_us_, triggers_) : model_counts(ch, time_us_);
            // Noise is added to scripted frames as well, and last_counts then returns the noisy
            // values.
            if (noise_ > 0) {
                std::normal_distribution<double> g(0.0, noise_);
                for (int& c : f) c = static_cast<int>(std::clamp(std::round(c + g(rng_)), 0.0, 65535.0));
            }
            frame_[static_cast<std::size_t>(ch)] = std::move(f);
        }
        return std::string("m0000\r\n");
    }
    if (cmd == "R010008\n") {
        // Queries answered "not ready" are counted too.
        ++status_;
        if (not_ready_ > 0) {
            --not_ready_;
            return std::string("r010000\r\n");
        }
        return std::string("r010080\r\n");
    }
    if (cmd == "Q010000\n" || cmd == "Q010001\n") {
        const int ch = cmd == "Q010000\n" ? 1 : 2;
        // Failed and empty reads count as well, so tests can wait on this number even when no
        // frame gets through.
        ++reads_[static_cast<std::size_t>(ch)];
        if (frame_[static_cast<std::size_t>(ch)].empty()) return std::string("q0000\r\n");
        return frame_line(ch);
    }
    if (cmd.substr(0, 5) == "G0200" && cmd.size() >= 11) {
        const unsigned a = parse_le(cmd.substr(5, 4));
        // The address comes low byte first: "1500" is 21, the first byte of the channel 1
        // coefficients. Addresses past the end read as 0.
        return "g0100" + hex_byte(a < memory_.size() ? memory_[a] : 0) + "00\r\n";
    }
    if (cmd.substr(0, 5) == "H0300" && cmd.size() >= 13) {
        const unsigned a = parse_le(cmd.substr(5, 4));
        // A write past the end is dropped but still acknowledged; a stored byte is returned by
        // later G commands.
        if (a < memory_.size()) memory_[a] = static_cast<std::uint8_t>(parse_le(cmd.substr(9, 2)));
        return std::string("h0000\r\n");
    }
    return std::nullopt;
}

demo_files::demo_files() {
    const fs::path src = fs::path(STATION_SOURCE_DATA) / "files";
    // The folders must exist first, because copy_file does not create parent directories. A
    // missing source file throws and so fails the construction.
    fs::create_directories(files() / "Calibration_data");
    fs::create_directories(files() / "libs");
    for (const auto& e : fs::directory_iterator(src / "Calibration_data"))
        if (e.is_regular_file()) fs::copy_file(e.path(), files() / "Calibration_data" / e.path().filename());
    fs::copy_file(src / "libs" / "measurement_file.key", files() / "libs" / "measurement_file.key");
}

}  // namespace station::test
