// Arbitrary bytes from the instrument: split into lines by the receive parser, and every line
// matched against each command's reply form and handed to each reply and frame parser. Nothing may crash, hang or keep growing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "spectrometer/memory_records.h"
#include "spectrometer/protocol.h"

namespace sp = station::spectrometer;

namespace {

// Every command the driver reads an answer for.
constexpr std::string_view commands[] = {"I\n", "N\n", "K010002\n", "O0300000000\n", "T0300100d03\n", "X0000\n",
                                         "M\n", "R010008\n", "Q010001\n", "G02002908\r\n", "H030015003f\r\n",
                                         "|010000\r\n"};

void parse_all(std::string_view line) {
    for (const auto c : commands) {
        const auto form = sp::reply_form_of(c);
        const auto m = sp::match_reply(form, line);
        // An answer is a whole line of the command's letter; a frame answer passes the length rule.
        if (m == sp::reply_match::answer && (line.empty() || line.back() != '\n' || line.front() != form.letter))
            __builtin_trap();
        if (m == sp::reply_match::answer && form.frame && line.size() != sp::frame_line_length) __builtin_trap();
    }
    (void)sp::parse_text_reply(line);
    (void)sp::parse_time_reply(line);
    (void)sp::parse_status_ready(line);
    (void)sp::parse_memory_reply(line);
    const auto f = sp::parse_frame(line);
    if (f && f->counts.size() != sp::sample_count) __builtin_trap();
    try {
        const std::string d = sp::memory_reply_digits(line);
        (void)sp::hex_bytes_to_float({d, d, d, d});
    } catch (const sp::memory_record_error&) {
        // bad digits are refused, as they should be
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parse_all(bytes);

    // The first byte picks the piece size, so lines arrive split across reads in many ways.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    sp::line_receiver rx(256 + (size > 1 ? data[1] : 0) * 8);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        rx.feed(bytes.substr(at, piece));
        while (auto line = rx.next_line()) parse_all(*line);
        if (rx.pending() > 256 + 255 * 8) __builtin_trap();
    }
    return 0;
}
