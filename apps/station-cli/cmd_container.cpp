// container read FILE --key KEYFILE   prints {"info": [[label, value], ...], "wavelengths": [...], "values": [...]}
// container write FILE --key KEYFILE  reads that object on standard input, writes FILE, prints {"ok": true}
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/text_excerpt.h"
#include "files/container.h"

namespace station::cli {

namespace {

using ordered = nlohmann::ordered_json;

// Moves a measurement between a keyed container file and JSON on the standard streams. Reading
// loads the file and prints one object; writing caps the input, feeds it through a SAX handler
// that fills the measurement directly, and saves the file once the whole text has been accepted.
// The handler keeps the first fault and stops the parse, so a refused input never reaches the file
// writer. The key file is read before either action starts.
int fail(const std::string& message) { return fail_line(message); }

int usage() {
    std::fputs("usage: station-cli container read|write FILE --key KEYFILE\n", stderr);
    return 2;
}

// Turns each row into a two-element array [label, value], the shape measurement_reader takes back,
// and keeps the row order.
ordered info_json(const files::info_list& info) {
    ordered rows = ordered::array();
    for (const auto& row : info) {
        ordered value;
        // The value is a variant; visiting it keeps its own JSON type, so a text stays a string
        // and a truth value stays a boolean.
        std::visit([&](const auto& v) { value = v; }, row.value);
        rows.push_back(ordered::array({row.label, value}));
    }
    return rows;
}

// Builds the measurement while the JSON is read: numbers go straight into their arrays (8 bytes
// each), so no input within the cap can take much more memory than itself.
class measurement_reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    files::measurement m;
    std::string why;  // the first fault

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(static_cast<std::int64_t>(v)); }
    // nlohmann reports whole numbers without a minus sign here. Those up to 2^63 - 1 become int64;
    // larger ones go on as double with a flag, which scalar() accepts in the number arrays but
    // refuses as an info value.
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return scalar(static_cast<double>(v), true);
        return scalar(static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return fault("binary values are not taken"); }

    bool start_object(std::size_t) override {
        // Only the outermost object is taken. Since nested ones are refused here, end_object() can
        // only mean the end of the whole measurement.
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return fault(where() + ": an object is not taken here");
    }
    bool key(string_t& k) override {
        if (depth_ != 1) return fault("unexpected key");
        if (k != "info" && k != "wavelengths" && k != "values")
            return fault("unknown member " + quoted_excerpt(k));
        // A repeated member would otherwise append its items to the array already filled by the
        // first one.
        if (!seen_.insert(k).second) return fault("member \"" + k + "\" given twice");
        member_ = k;
        return true;
    }
    bool end_object() override {
        depth_ = 0;
        done_ = true;
        return true;
    }
    // The meaning of a bracket depends on the depth: at 1 it opens a member's array, at 2 it opens
    // a row if the member is "info", and anywhere else it is a fault. For {"info": [["Lamp", 5]]}
    // depth_ goes 1, 2, 3 and back to 2, 1, 0.
    bool start_array(std::size_t) override {
        if (depth_ == 0) return fault("standard input is not a JSON object");
        if (depth_ == 1) {
            depth_ = 2;
            if (member_ == "info") info_count_ = 0;
            return true;
        }
        if (depth_ == 2 && member_ == "info") {
            depth_ = 3;
            // Counted before the test, so where() names the current row from 1 on, and row 10000
            // is still taken while row 10001 is refused.
            ++info_count_;
            if (info_count_ > max_info_rows) return fault("more than " + std::to_string(max_info_rows) + " info rows");
            row_fields_ = 0;
            row_ = files::info_row{};
            return true;
        }
        if (depth_ == 3) return fault(where() + ": the value must be a text, a truth value or a number");
        return fault(where() + " is not a number");
    }
    // Closing a row stores it and returns to the "info" array. A row with fewer than two fields is
    // caught here; a third field is already refused in scalar().
    bool end_array() override {
        if (depth_ == 3) {
            if (row_fields_ != 2) return fault(where() + " is not a [label, value] pair");
            m.info.push_back(std::move(row_));
            depth_ = 2;
            return true;
        }
        depth_ = 1;
        return true;
    }
    // Called by the parser for malformed text. A handler that returns false ends the parse without
    // this call, so syntax separates bad JSON from well-formed JSON of the wrong shape.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        if (why.empty()) {
            syntax = true;
            syntax_at = position;
            why = ex.what();
        }
        return false;
    }

    // Both tests are needed: text after the closing brace is reported as a syntax fault when done_
    // is already set.
    bool complete() const { return done_ && why.empty(); }
    bool syntax = false;
    std::size_t syntax_at = 0;  // characters read when the syntax fault was met

private:
    static constexpr std::size_t max_info_rows = 10000;
    static constexpr std::size_t max_values = 1000000;

    // Returns false so that a handler can return the call directly, which makes the parser stop.
    bool fault(std::string w) {
        if (why.empty()) why = std::move(w);
        return false;
    }
    // The item number is that of the value being read, not of the last one stored: with three
    // wavelengths stored, it gives "wavelengths" item 4.
    std::string where() const {
        if (member_ == "info") return "info row " + std::to_string(info_count_);
        const auto& a = member_ == "wavelengths" ? m.wavelengths : m.values;
        return "\"" + member_ + "\" item " + std::to_string(a.size() + 1);
    }
    // Common end of the scalar callbacks: depth_ and member_ decide whether the value is a number
    // for an array, a label or an info value. The type tests are made at compile time, so each V
    // compiles only the assignments that suit it.
    template <class V>
    bool scalar(V v, bool too_large_whole = false) {
        if (depth_ == 0) return fault("standard input is not a JSON object");
        if (depth_ == 1) return fault("\"" + member_ + "\" is not an array");
        if (depth_ == 2 && member_ == "info") return fault(where() + " is not a [label, value] pair");
        if (depth_ == 2) {
            auto& a = member_ == "wavelengths" ? m.wavelengths : m.values;
            if constexpr (std::is_same_v<V, double> || std::is_same_v<V, std::int64_t>) {
                // Tested before the push, so exactly max_values items fit and the next one is a
                // fault.
                if (a.size() == max_values)
                    return fault("\"" + member_ + "\" holds more than " + std::to_string(max_values) + " values");
                a.push_back(static_cast<double>(v));
                return true;
            } else {
                return fault(where() + " is not a number");
            }
        }
        // An info row: [label, value].
        ++row_fields_;
        // The first scalar of a row must be a text and becomes the label; the second becomes the
        // value. In ["Lamp", 5] row_fields_ is 1 at "Lamp" and 2 at 5.
        if (row_fields_ == 1) {
            if constexpr (std::is_same_v<V, std::string>) {
                row_.label = std::move(v);
                return true;
            } else {
                return fault(where() + " is not a [label, value] pair");
            }
        }
        if (row_fields_ > 2) return fault(where() + " is not a [label, value] pair");
        // The value arrives as a double here, so storing it would silently round a whole number.
        if (too_large_whole) return fault(where() + ": whole number out of the 64-bit range");
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return fault(where() + ": the value must be a text, a truth value or a number");
        } else {
            row_.value = std::move(v);
            return true;
        }
    }

    int depth_ = 0;  // 0 top, 1 in the object, 2 in a member's array, 3 in an info row
    bool done_ = false;
    std::string member_;
    std::set<std::string> seen_;
    std::size_t info_count_ = 0;
    std::size_t row_fields_ = 0;
    files::info_row row_;
};

// Line and column (1-based) of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

int do_read(const std::string& file, const fernet::key& key) {
    stage = "reading the measurement file";
    auto m = files::load_file(file, key);
    if (!m) return fail(m.err().what());
    ordered out;
    out["info"] = info_json(m->info);
    out["wavelengths"] = m->wavelengths;
    out["values"] = m->values;
    std::cout << out.dump() << "\n";
    return std::cout.good() ? 0 : fail("cannot write to standard output");
}

// The file is written after parsing has fully succeeded, so no rejected input gets as far as
// files::seve_file.
int do_write(const std::string& file, const fernet::key& key) {
    stage = "reading standard input";
    auto input = read_limited(stdin, max_stdin_bytes);
    if (!input) return fail(input.err().message);
    stage = "reading the JSON of standard input";
    measurement_reader reader;
    nlohmann::json::sax_parse(*input, &reader);
    // The result of sax_parse is not needed: the reader holds the outcome. Syntax faults come
    // first because they carry a position, which is looked up in the input text while it is still
    // held.
    if (reader.syntax) {
        // nlohmann counts the offending character itself: its offset is the position minus one.
        const auto [line, column] = line_and_column(*input, reader.syntax_at ? reader.syntax_at - 1 : 0);
        std::string what = reader.why;
        // The library's text after its own position: "... syntax error while parsing value - invalid literal".
        const std::size_t dash = what.find(" - ");
        // A message without this separator, such as a number overflow, is kept whole.
        if (dash != std::string::npos) what = what.substr(dash + 3);
        const std::size_t last = what.find("; last read:");
        if (last != std::string::npos) what = what.substr(0, last);
        return fail("standard input is not valid JSON: line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": " + what);
    }
    if (!reader.why.empty()) return fail(reader.why);
    if (!reader.complete()) return fail("standard input is not a JSON object");
    // The numbers now live in reader.m, so the text is released before the file is built; up to
    // here it was needed for error positions.
    input->clear();
    input->shrink_to_fit();
    stage = "writing the measurement file";
    auto s = files::seve_file(file, key, reader.m);
    if (!s) return fail(s.err().what());
    std::cout << "{\"ok\": true}\n";
    return std::cout.good() ? 0 : fail("cannot write to standard output");
}

}  // namespace

// Here argv starts after the subcommand name. The first two free words are the action and the
// file, --key may stand anywhere among them, and a third free word is a usage error.
int cmd_container(int argc, char** argv) {
    std::string action;
    std::string file;
    std::string key_file;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key") {
            if (i + 1 >= argc) return usage();
            key_file = argv[++i];
        } else if (action.empty()) {
            action = a;
        } else if (file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    if ((action != "read" && action != "write") || file.empty() || key_file.empty()) return usage();
    stage = "reading the file key";
    auto key = files::read_file_key(key_file);
    if (!key) return fail(key.err().what());
    return action == "read" ? do_read(file, *key) : do_write(file, *key);
}

}  // namespace station::cli
