/*
 * Turns commands into hex text and takes the replies apart again, with multi-byte numbers sent
 * lowest byte first. Received bytes enter line_receiver::feed, which cuts them into lines that
 * keep their '\n', and next_line hands them out in order. reply_form_of tells which reply a
 * command expects, match_reply sorts a line against that form, and the parse functions then
 * extract the value. Malformed text comes back as an empty optional or an error. Only
 * line_receiver holds state between calls.
 */
#include "spectrometer/protocol.h"

#include <cmath>

namespace station::spectrometer {

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
}

// Low byte first, so 0x1234 with 2 bytes gives "3412". Bits above the requested bytes are dropped
// silently, and `bytes` must not exceed 4, the width of the value.
std::string hex_le(std::uint32_t value, int bytes) {
    std::string out;
    out.reserve(static_cast<std::size_t>(bytes) * 2);
    for (int i = 0; i < bytes; ++i) {
        const unsigned b = (value >> (8 * i)) & 0xFFu;
        out += hex_digits[b >> 4];
        out += hex_digits[b & 0xF];
    }
    return out;
}

// Rounds down to a whole step. Times too short for one step above the offset give 0, long ones
// time_value_max.
std::uint32_t encode_time_value(long t_us) {
    const double v = std::floor((static_cast<double>(t_us) - time_offset_us) / time_step_us);
    // Both limits are applied before the cast, because converting a negative or too large double
    // to an unsigned integer is undefined.
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(time_value_max)) return time_value_max;
    return static_cast<std::uint32_t>(v);
}

// Rounds down as well, so a time that is encoded and decoded again can differ from the one asked
// for.
long decode_time_value(std::uint32_t v) {
    return static_cast<long>(std::floor(static_cast<double>(v) * time_step_us + time_offset_us));
}

std::string encode_offset_a(std::uint16_t value) {
    return std::string(cmd_offset_a_prefix) + hex_le(value, 2) + std::string(command_terminator);
}

std::string encode_offset_b(std::uint16_t value) {
    return std::string(cmd_offset_b_prefix) + hex_le(value, 2) + std::string(command_terminator);
}

// Three bytes, the same six digits that parse_time_reply reads, so time_value_max has to fit in 24
// bits.
std::string encode_set_time(long t_us) {
    return std::string(cmd_set_time_prefix) + hex_le(encode_time_value(t_us), 3) + std::string(command_terminator);
}

// Memory commands end in memory_terminator, not in the command_terminator of the offset and time
// commands.
std::string encode_memory_read(std::uint16_t address) {
    return std::string(cmd_memory_read_prefix) + hex_le(address, 2) + std::string(memory_terminator);
}

std::string encode_memory_write(std::uint16_t address, std::uint8_t value) {
    return std::string(cmd_memory_write_prefix) + hex_le(address, 2) + hex_le(value, 1) +
           std::string(memory_terminator);
}

std::string_view encode_select_channel(channel_selection c) {
    switch (c) {
        case channel_selection::a: return cmd_channel_a;
        case channel_selection::b: return cmd_channel_b;
        case channel_selection::both: return cmd_channel_ab;
        case channel_selection::none: break;
    }
    return cmd_channel_none;
}

std::string_view channel_name(channel_selection c) {
    switch (c) {
        case channel_selection::a: return "Channel 1";
        case channel_selection::b: return "Channel 2";
        case channel_selection::both: return "Both";
        case channel_selection::none: break;
    }
    return "";
}

// Removes one line end at most. The full terminator is tried first, as a bare '\n' test would
// leave its other characters behind.
std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with(reply_terminator)) {
        line.remove_suffix(reply_terminator.size());
    } else if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// A line that holds just the header gives an empty string, not nullopt.
std::optional<std::string> parse_text_reply(std::string_view line) {
    const std::string_view body = strip_line_end(line);
    if (body.size() < reply_header_length) return std::nullopt;
    return std::string(body.substr(reply_header_length));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Insists on exactly two characters, so a substr cut short by the end of a line is rejected here.
std::optional<std::uint8_t> parse_hex_byte(std::string_view two) {
    if (two.size() != 2) return std::nullopt;
    const int hi = hex_digit(two[0]);
    const int lo = hex_digit(two[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::optional<long> parse_time_reply(std::string_view line) {
    if (line.empty() || line[0] != reply_read_time) return std::nullopt;
    const std::string_view body = strip_line_end(line);
    // One letter plus six digits, so the digits taken from the end cannot overlap the letter.
    if (body.size() < 1 + 6) return std::nullopt;
    const std::string_view digits = body.substr(body.size() - 6);
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        const auto b = parse_hex_byte(digits.substr(static_cast<std::size_t>(2 * i), 2));
        if (!b) return std::nullopt;
        // For digits "100200" this gives 0x10 + (0x02 << 8) = 528, before the conversion to
        // microseconds.
        v |= static_cast<std::uint32_t>(*b) << (8 * i);
    }
    return decode_time_value(v);
}

bool parse_status_ready(std::string_view line) { return line.find(status_ready) != std::string_view::npos; }

// The position counts from the end of the line as received; stripping the line end first would
// shift it. A line that is too short gives an empty string, which parse_hex_byte rejects.
std::string memory_reply_digits(std::string_view line) {
    if (line.size() < memory_value_offset_from_end) return {};
    return std::string(line.substr(line.size() - memory_value_offset_from_end, 2));
}

std::optional<std::uint8_t> parse_memory_reply(std::string_view line) {
    return parse_hex_byte(memory_reply_digits(line));
}

// Needs the line with its terminator still on.
result<frame> parse_frame(std::string_view line) {
    if (line.empty() || line[0] != reply_frame) return error{"not a frame"};
    if (line.size() < reply_header_length) return error{"frame too short"};
    std::uint32_t length = 0;
    for (int i = 0; i < 2; ++i) {
        const auto b = parse_hex_byte(line.substr(1 + 2 * static_cast<std::size_t>(i), 2));
        if (!b) return error{"bad frame length field"};
        // Digits "4202" give 0x42 + (0x02 << 8) = 66 + 512 = 578.
        length |= static_cast<std::uint32_t>(*b) << (8 * i);
    }
    if (length != frame_payload_length) return error{"frame length " + std::to_string(length) + ", expected 578"};
    // 578 payload bytes take 1156 digits; the letter and 4 length digits make 1161, leaving 2 for
    // the terminator. This check also keeps the substr calls below inside the line, as substr
    // throws when it starts past the end.
    if (line.size() != frame_line_length || !line.ends_with(reply_terminator)) {
        return error{"frame of " + std::to_string(line.size()) + " characters, expected 1163"};
    }
    frame f;
    const auto ch = parse_hex_byte(line.substr(5, 2));
    const auto st = parse_hex_byte(line.substr(7, 2));
    if (!ch || !st) return error{"bad frame header"};
    f.channel = *ch;
    f.status = *st;
    f.counts.reserve(sample_count);
    for (std::size_t i = 0; i < sample_count; ++i) {
        const std::size_t at = frame_header_chars + frame_sample_chars * i;
        const auto lo = parse_hex_byte(line.substr(at, 2));
        const auto hi = parse_hex_byte(line.substr(at + 2, 2));
        if (!lo || !hi) return error{"bad sample " + std::to_string(i + 1), 0, at + 1};
        // The 16 bits are read as signed before the offset is added: "ffff" is -1, not 65535.
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(*lo | (*hi << 8)));
        f.counts.push_back(static_cast<double>(static_cast<std::int32_t>(s) + count_offset));
    }
    return f;
}

reply_form reply_form_of(std::string_view command) {
    if (command.empty()) return {};
    const char c = command[0];
    switch (c) {
        case cmd_char_identify: return {reply_identify, false};
        case cmd_char_serial_number: return {reply_serial_number, false};
        case cmd_char_read_time: return {reply_read_time, false};
        case cmd_char_read_frame: return {reply_frame, true};
        case cmd_char_memory_read: return {reply_memory_read, false};
        case cmd_char_channel:
        case cmd_char_offset:
        case cmd_char_set_time:
        case cmd_char_trigger:
        case cmd_char_status:
        // These replies start with the command letter in lower case, for example 'B': 66 - 65 + 97
        // = 98, 'b'. It holds for upper-case letters only.
        case cmd_char_memory_write: return {static_cast<char>(c - 'A' + 'a'), false};
        case cmd_char_wifi_mode: return {cmd_char_wifi_mode, false};
        default: return {};
    }
}

// `foreign` means an unfinished line or another letter; `wrong` means the expected frame letter
// with a bad length or ending.
reply_match match_reply(reply_form form, std::string_view line) {
    if (form.letter == 0 || line.empty() || line.back() != '\n' || line.front() != form.letter) {
        return reply_match::foreign;
    }
    if (!form.frame) return reply_match::answer;
    // The length rule only; the samples are parsed by parse_frame.
    if (line.size() == frame_line_length && line.substr(1, 4) == frame_length_digits &&
        line.ends_with(reply_terminator)) {
        return reply_match::answer;
    }
    return reply_match::wrong;
}

// Pieces may split lines anywhere: "ab" and then "c\nd" make "abc\n" ready and keep "d" for the
// next call.
void line_receiver::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto eol = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, eol == std::string_view::npos ? bytes.size() : eol + 1);
        bytes.remove_prefix(piece.size());
        const bool complete = eol != std::string_view::npos;
        // Skips the rest of an overlong line up to its '\n', so that its tail is not taken for a
        // line.
        if (state_ == state::discarding) {
            if (complete) state_ = state::collecting;
            continue;
        }
        // The limit includes the '\n'. An overlong line is counted once, and if this piece already
        // ends it, collecting goes on at once.
        if (buf_.size() + piece.size() > max_line_) {
            buf_.clear();
            ++overflows_;
            state_ = complete ? state::collecting : state::discarding;
            continue;
        }
        buf_.append(piece);
        if (complete) {
            ready_.push_back(std::move(buf_));
            // A moved-from string has unspecified content, so it is cleared before reuse.
            buf_.clear();
        }
    }
}

// Lines are handed out by index and the vector is emptied once all are taken, so feed may add more
// in between.
std::optional<std::string> line_receiver::next_line() {
    if (next_ >= ready_.size()) {
        ready_.clear();
        next_ = 0;
        return std::nullopt;
    }
    std::string out = std::move(ready_[next_++]);
    if (next_ == ready_.size()) {
        ready_.clear();
        next_ = 0;
    }
    return out;
}

// Drops partial and waiting lines but keeps the overflow count. The next byte starts a new line,
// even if an overlong one was being skipped.
void line_receiver::clear() {
    buf_.clear();
    ready_.clear();
    next_ = 0;
    state_ = state::collecting;
}

}  // namespace station::spectrometer
