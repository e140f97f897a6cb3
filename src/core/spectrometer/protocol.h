// The spectrometer's command protocol as pure functions: encoding of every command with
// arguments, the integration-time encoding, and parsers for the replies and the spectrum frame.
// No port, no thread, no state except line_receiver's own buffer. Parsers take the line as the
// link delivered it (line end included) and return an empty value or an error for anything
// malformed; they never throw on input. Any thread may call the free functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spectrometer/protocol_constants.h"

namespace station::spectrometer {

// --- Encoding ----------------------------------------------------------------------------------

// `bytes` bytes of `value`, least significant first, two lower-case hex digits each.
std::string hex_le(std::uint32_t value, int bytes);

// v = floor((t - 9.6) / 0.2) in double precision (clamped to 0 .. 2^24 - 1).
std::uint32_t encode_time_value(long t_us);
// t = floor(v * 0.2 + 9.6) in double precision.
long decode_time_value(std::uint32_t v);

std::string encode_offset_a(std::uint16_t value);  // "O030000" + value + "\n"
std::string encode_offset_b(std::uint16_t value);  // "O030001" + value + "\n"
std::string encode_set_time(long t_us);            // "T0300" + v + "\n"
std::string encode_memory_read(std::uint16_t address);                        // "G0200" + address + "\r\n"
std::string encode_memory_write(std::uint16_t address, std::uint8_t value);   // "H0300" + address + value + "\r\n"

enum class channel_selection { none, a, b, both };
std::string_view encode_select_channel(channel_selection c);
// "Channel 1", "Channel 2", "Both" (empty for none).
std::string_view channel_name(channel_selection c);

// --- Replies ------------------------------------------------------------------------------------

// The line without one trailing "\r\n" (or "\n").
std::string_view strip_line_end(std::string_view line);

// "i"/"n" replies: the text after the first 5 characters, without the line end; nothing for a
// line too short to hold the header.
std::optional<std::string> parse_text_reply(std::string_view line);

// "x" reply: the 6 hex digits just before the line end, little-endian, decoded as a time.
std::optional<long> parse_time_reply(std::string_view line);

// Status reply: ready when it contains "80\r\n".
bool parse_status_ready(std::string_view line);

// "G" reply: the two characters 6 and 5 before the end of the line, as they stand (they may not be
// hex digits; hex_bytes_to_float rejects those). Empty when the line is too short.
std::string memory_reply_digits(std::string_view line);
// The same decoded; nothing when the digits are not hex.
std::optional<std::uint8_t> parse_memory_reply(std::string_view line);

// Spectrum frame: "q", length "4202" (578), channel and status bytes, 288 samples of 4 hex digits
// (16-bit little-endian two's complement s), "\r\n". The counts are s + 32768 (0 .. 65535).
struct frame {
    std::uint8_t channel = 0;
    std::uint8_t status = 0;
    std::vector<double> counts;  // 288
};
result<frame> parse_frame(std::string_view line);

// Hex digit value, or -1.
int hex_digit(char c);
// Two hex digits as one byte, or nothing.
std::optional<std::uint8_t> parse_hex_byte(std::string_view two);

// --- Matching replies to their commands -------------------------------------------------------------
// Every command the driver reads an answer for gets one line beginning with its own character in
// lower case ("M" -> "m...", "|" -> "|..."); a frame must also satisfy the length rule (length
// field 578 and 1163 characters with the line end). A line of any other form is not the answer:
// a late reply to an earlier command, a garbled line, another device talking.

struct reply_form {
    char letter = 0;     // 0: the command gets no reply the driver reads
    bool frame = false;  // the length rule of a spectrum frame applies
};
// The form of the reply to `command` (as sent, terminator included).
reply_form reply_form_of(std::string_view command);

enum class reply_match {
    answer,   // the command's own reply
    wrong,    // its letter, but not a valid reply of its kind (a frame of another length)
    foreign,  // some other line
};
// `line` as readline() returned it. A line without its 0x0A (cut off by a time-out) is never an
// answer: foreign, whatever its start.
reply_match match_reply(reply_form form, std::string_view line);

// --- Receive parser -----------------------------------------------------------------------------

// Splits a byte stream into reply lines. A line longer than `max_line` without a line end is
// discarded up to the next line end (the parser resynchronises there), so a peer streaming
// garbage cannot grow the buffer beyond max_line. Not thread-safe: one reader owns it.
class line_receiver {
public:
    explicit line_receiver(std::size_t max_line = frame_line_length + 64) : max_line_(max_line) {}

    void feed(std::string_view bytes);
    // The next complete line, line end included.
    std::optional<std::string> next_line();
    // What is buffered of an unfinished line.
    std::size_t pending() const { return buf_.size(); }
    // Lines thrown away for being too long.
    std::size_t overflows() const { return overflows_; }
    void clear();

private:
    enum class state { collecting, discarding };
    std::size_t max_line_;
    state state_ = state::collecting;
    std::string buf_;
    std::vector<std::string> ready_;
    std::size_t next_ = 0;
    std::size_t overflows_ = 0;
};

}  // namespace station::spectrometer
