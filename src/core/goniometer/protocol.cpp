#include "goniometer/protocol.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "common/number_text.h"

namespace station::goniometer {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// [+-]?\d+(\.\d+)? at the start of s (sign allowed when `sign`); the length matched, 0 for none.
std::size_t match_decimal(std::string_view s, bool plus_allowed) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || (plus_allowed && s[i] == '+'))) ++i;
    const std::size_t digits_at = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == digits_at) return 0;
    if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    return i;
}

std::optional<double> read_decimal(std::string_view s, std::size_t n) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1), --n;
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + n, v);
    if (ec != std::errc() || p != s.data() + n || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The number after the last "KEY:" (optional blanks), when it is a whole decimal number there.
std::optional<double> last_tagged_number(std::string_view line, std::string_view tag) {
    std::optional<double> found;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(tag, from);
        if (at == std::string_view::npos) break;
        from = at + 1;
        std::string_view rest = line.substr(at + tag.size());
        if (rest.empty() || rest[0] != key_separator) continue;
        rest = skip_blanks(rest.substr(1));
        const std::size_t n = match_decimal(rest, false);
        if (n == 0) continue;
        // "1e400" or "1.2.3" is not a number that ends here: take nothing rather than a prefix.
        if (n < rest.size()) {
            const char next = rest[n];
            if (next == 'e' || next == 'E' || next == '.' || is_digit(next)) continue;
        }
        if (auto v = read_decimal(rest, n)) found = v;
    }
    return found;
}

}  // namespace

std::optional<std::string> encode_number(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    if (v == 0) v = 0;  // no "-0"
    return shortest(v);
}

std::optional<std::string> encode_command(std::string_view word, double value) {
    auto n = encode_number(value);
    if (!n) return std::nullopt;
    std::string s(word);
    s += ' ';
    s += *n;
    return s;
}

std::optional<std::string> encode_live(double degrees) {
    auto n = encode_number(degrees);
    if (!n) return std::nullopt;
    return std::string(cmd_live) + *n;
}

bool is_sendable(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string_view command_prefix(std::string_view command) {
    const std::size_t b = command.find(' ');
    return b == std::string_view::npos ? command : command.substr(0, b);
}

bool is_motion_command(std::string_view command) {
    const std::string_view p = command_prefix(command);
    for (auto m : motion_commands)
        if (p == m) return true;
    // "LIVE-90" carries its value without a blank.
    return p.substr(0, cmd_live.size()) == cmd_live;
}

namespace {

bool is_purgeable(std::string_view command) {
    const std::string_view p = command_prefix(command);
    for (auto q : purgeable_queries)
        if (p == q) return true;
    return false;
}

template <class C>
C purge(const C& queue) {
    C kept;
    std::unordered_set<std::string_view> seen;
    for (const auto& c : queue) {
        if (is_purgeable(c) && !seen.insert(c).second) continue;
        kept.push_back(c);
    }
    return kept;
}

}  // namespace

std::vector<std::string> purge_selected_duplicates(const std::vector<std::string>& queue) { return purge(queue); }
std::deque<std::string> purge_selected_duplicates(const std::deque<std::string>& queue) { return purge(queue); }

bool is_goniometer_port(const port_info& p, const std::vector<std::string>& adapter_serials) {
    if (p.vid == usb_vid_cp210x && p.pid == usb_pid_cp210x) return contains(p.serial, cp210x_serial_part);
    if (p.vid == usb_vid_ch9102 && p.pid == usb_pid_ch9102) {
        for (const auto& s : adapter_serials)
            if (!s.empty() && contains(p.serial, s)) return true;
    }
    return false;
}

std::optional<port_info> choose_goniometer_port(const std::vector<port_info>& ports,
                                                const std::vector<std::string>& adapter_serials) {
    std::optional<port_info> chosen;
    for (const auto& p : ports)
        if (is_goniometer_port(p, adapter_serials)) chosen = p;
    return chosen;
}

std::vector<std::string> parse_adapter_serials(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t e = text.find('\n');
        std::string_view line = strip(text.substr(0, e));
        text = e == std::string_view::npos ? std::string_view{} : text.substr(e + 1);
        if (line.empty() || line[0] == '#') continue;
        out.emplace_back(line);
    }
    return out;
}

void line_assembler::feed(std::string_view bytes, std::vector<std::string>& out) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find(line_end);
        const std::string_view piece = bytes.substr(0, lf);
        if (!discarding_) {
            if (buf_.size() + piece.size() > max_line) {
                buf_.clear();
                discarding_ = true;
                ++discarded_;
            } else {
                buf_.append(piece);
            }
        }
        if (lf == std::string_view::npos) return;
        if (!discarding_) out.push_back(std::move(buf_));
        buf_.clear();
        discarding_ = false;
        bytes.remove_prefix(lf + 1);
    }
}

std::string decode_utf8_replacing(std::string_view b) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::size_t ok = 0;  // bytes of a valid prefix
        if (len) {
            ok = 1;
            while (ok < len && i + ok < b.size()) {
                const auto d = static_cast<unsigned char>(b[i + ok]);
                const unsigned l = ok == 1 ? lo : 0x80, h = ok == 1 ? hi : 0xBF;
                if (d < l || d > h) break;
                ++ok;
            }
        }
        if (len && ok == len) {
            out.append(b.substr(i, len));
            i += len;
        } else {
            out += replacement;  // one replacement per maximal invalid prefix
            i += ok ? ok : 1;
        }
    }
    return out;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<double> parse_finite(std::string_view text) {
    text = strip(text);
    if (text.empty()) return std::nullopt;
    std::string_view t = text;
    if (t[0] == '+') {
        t.remove_prefix(1);
        if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
    }
    double v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    // from_chars reads "inf"/"nan" words; those never count.
    for (char c : t)
        if (c == 'i' || c == 'I' || c == 'n' || c == 'N') return std::nullopt;
    return v;
}

std::optional<limits_pair> parse_limits_text(std::string_view text) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(limits_min, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        std::string_view r = skip_blanks(text.substr(at + limits_min.size()));
        if (r.empty() || r[0] != '=') continue;
        r = skip_blanks(r.substr(1));
        std::size_t n = match_decimal(r, true);
        if (n == 0) continue;
        const auto lo = read_decimal(r, n);
        r = r.substr(n);
        if (r.empty() || r[0] != ',') continue;
        r = skip_blanks(r.substr(1));
        if (r.substr(0, limits_max.size()) != limits_max) continue;
        r = skip_blanks(r.substr(limits_max.size()));
        if (r.empty() || r[0] != '=') continue;
        r = skip_blanks(r.substr(1));
        n = match_decimal(r, true);
        if (n == 0) continue;
        const auto hi = read_decimal(r, n);
        if (!lo || !hi) return std::nullopt;
        return limits_pair{*lo, *hi};
    }
}

std::string log_text_for(std::string_view code) {
    for (const auto& e : log_table)
        if (e.code == code) return std::string(e.text);
    return std::string(unknown_log_prefix) + std::string(code);
}

namespace {

value_key exact_key(std::string_view k) {
    struct entry {
        std::string_view key;
        value_key v;
    };
    static constexpr entry table[] = {
        {key_p1, value_key::p1},         {key_p2, value_key::p2},         {key_p3, value_key::p3},
        {key_p10, value_key::p10},       {key_p20, value_key::p20},       {key_p30, value_key::p30},
        {key_pe, value_key::pe},         {key_speed1, value_key::speed1}, {key_speed2, value_key::speed2},
        {key_speed3, value_key::speed3},
    };
    for (const auto& e : table)
        if (e.key == k) return e.v;
    if (contains(k, key_run_time_m)) return value_key::time1;
    if (contains(k, key_run_time_n)) return value_key::time2;
    if (contains(k, key_run_time_l)) return value_key::time3;
    if (contains(k, key_limits_m)) return value_key::limits1;
    if (contains(k, key_limits_n)) return value_key::limits2;
    if (contains(k, key_limits_l)) return value_key::limits3;
    return value_key::none;
}

bool is_limits(value_key k) { return k == value_key::limits1 || k == value_key::limits2 || k == value_key::limits3; }

}  // namespace

parsed_reply parse_reply(std::string_view raw) {
    parsed_reply r;
    const std::string_view line = strip(raw);
    if (line.empty()) {
        r.empty = true;
        return r;
    }
    const std::size_t colon = line.find(key_separator);
    if (colon != std::string_view::npos) {
        r.key = exact_key(strip(line.substr(0, colon)));
        const std::string_view value = line.substr(colon + 1);
        if (is_limits(r.key)) {
            const auto l = parse_limits_text(value);
            if (l && l->min < l->max)
                r.limits = l;
            else
                r.bad_limits = true;
            return r;
        }
        r.value = parse_finite(value);
        if (!r.value) {
            r.fallback_p30 = last_tagged_number(line, key_p30);
            r.fallback_p10 = last_tagged_number(line, key_p10);
        }
        if (r.key == value_key::none) r.value.reset();
        return r;
    }

    r.event = true;
    std::string code_text;
    if (line.substr(0, event_code_marker.size()) == event_code_marker && line.size() >= event_code_min_line) {
        r.log_code = std::string(line.substr(event_code_offset, event_code_length));
        code_text = log_text_for(*r.log_code);
        r.log_text = code_text;
    }
    // The latch follows the lines that speak of it: the latch text sets it, the controller's
    // unlock confirmations and its reset clear it; other event lines (the STOP acknowledgement,
    // "LS1 HIGH") leave it, so a latched controller keeps being stopped every cycle.
    if (contains(line, event_latch_unlock) || contains(line, event_latch_reset))
        r.latch = true;
    else if (r.log_code && (*r.log_code == log_unlocked || *r.log_code == log_already_unlocked || *r.log_code == log_reset))
        r.latch = false;
    if (contains(line, event_limit_switch)) r.limit_switch_low = contains(line, event_limit_switch_low);
    const bool end_by_code = contains(code_text, event_homing_end);
    const bool end_by_words = contains(line, event_homing_end);
    r.homing_finished = end_by_code || end_by_words;
    r.c_turn_back = (end_by_code && contains(code_text, event_homing_end_c)) ||
                    (end_by_words && contains(line, event_homing_end_c));
    const bool mismatch_words = contains(line, event_encoder_mismatch);
    r.encoder_mismatch = contains(code_text, event_encoder_mismatch_short) || mismatch_words;
    if (mismatch_words) r.limit_switch_low = contains(line, event_limit_switch_low);
    return r;
}

}  // namespace station::goniometer
