// The goniometer controller's line protocol as pure functions: command encoding, the port rule,
// a line assembler and a typed reply parser. No port, no thread, no state beyond the assembler's
// own buffer. Parsers never throw on input; only finite numbers are ever taken from a line.
// Any thread may call the free functions; one reader owns an assembler.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "goniometer/protocol_constants.h"
#include "link/ports.h"

namespace station::goniometer {

// --- Commands ------------------------------------------------------------------------------------

// Shortest decimal text of a finite number; nothing for inf or nan.
std::optional<std::string> encode_number(double v);
// "M 2", "speed1 0.4"; nothing for a non-finite value.
std::optional<std::string> encode_command(std::string_view word, double value);
// "LIVE-90": the value follows the word without a blank.
std::optional<std::string> encode_live(double degrees);
// A command text that may be written as one line: no CR, LF or NUL, not empty.
bool is_sendable(std::string_view text);
// First blank-separated word of a command.
std::string_view command_prefix(std::string_view command);
bool is_motion_command(std::string_view command);

// Keeps every command, except a purgeable query already seen earlier in the list (same text).
std::vector<std::string> purge_selected_duplicates(const std::vector<std::string>& queue);
std::deque<std::string> purge_selected_duplicates(const std::deque<std::string>& queue);

// --- Ports --------------------------------------------------------------------------------------

bool is_goniometer_port(const port_info& p, const std::vector<std::string>& adapter_serials);
// The last matching port in enumeration order.
std::optional<port_info> choose_goniometer_port(const std::vector<port_info>& ports,
                                                const std::vector<std::string>& adapter_serials);
// Serial numbers from the text of adapter_serials.txt: one a line, blanks trimmed, "#" comments.
std::vector<std::string> parse_adapter_serials(std::string_view text);

// --- Lines --------------------------------------------------------------------------------------

// Splits a byte stream into lines. A line counts only once its LF arrives; a partial line is kept
// up to max_line bytes, a longer one is thrown away up to the next LF.
class line_assembler {
public:
    // Appends bytes; every completed line (without its LF) goes to `out`.
    void feed(std::string_view bytes, std::vector<std::string>& out);
    std::size_t buffered() const { return buf_.size(); }
    std::size_t discarded_lines() const { return discarded_; }
    void reset() {
        buf_.clear();
        discarding_ = false;
    }

private:
    std::string buf_;
    bool discarding_ = false;
    std::size_t discarded_ = 0;
};

// Undecodable UTF-8 replaced by U+FFFD, as the driver decodes lines.
std::string decode_utf8_replacing(std::string_view bytes);
// Surrounding blanks, tabs, CR, LF, VT, FF removed.
std::string_view strip(std::string_view s);

// --- Replies ------------------------------------------------------------------------------------

enum class value_key {
    none,
    p1, p2, p3, p10, p20, p30, pe,
    speed1, speed2, speed3,
    time1, time2, time3,
    limits1, limits2, limits3,
};

struct limits_pair {
    double min = 0;
    double max = 0;
};

struct parsed_reply {
    bool empty = false;  // nothing left after stripping
    bool event = false;  // a line without ":"

    // Value line.
    value_key key = value_key::none;
    std::optional<double> value;         // the number, finite
    std::optional<limits_pair> limits;   // a limits line with min < max
    bool bad_limits = false;             // a limits line that could not be taken (old limits stay)
    // Fallback of a value line whose value was not a number: custom positions found in it.
    std::optional<double> fallback_p10, fallback_p30;

    // Event line.
    std::optional<std::string> log_code;  // "log07"
    std::optional<std::string> log_text;  // table text, or "Nieznany log: " + code
    std::optional<bool> latch;            // safety latch as the line sets it; unchanged when empty
    std::optional<bool> limit_switch_low;  // "LS" lines (and the encoder mismatch words)
    bool homing_finished = false;          // by code text or words, once per line
    bool c_turn_back = false;              // the homing that ended was C's; one turn per line
    bool encoder_mismatch = false;         // "y axis Calibration required!!"
};

// Text of an event code, or "Nieznany log: " + code.
std::string log_text_for(std::string_view code);
// One reply line (without its LF; it may carry CR and blanks).
parsed_reply parse_reply(std::string_view line);
// "min=-103.00, max=103.00" -> both numbers (finite); nothing when the pattern is absent.
std::optional<limits_pair> parse_limits_text(std::string_view text);
// A whole text as a finite real number; nothing otherwise.
std::optional<double> parse_finite(std::string_view text);

}  // namespace station::goniometer
