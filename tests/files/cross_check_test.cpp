// Cross-check against the notation's own reader and writer and an independent Fernet, through
// tests/files/cross_check.py. Skipped when python3 or its `cryptography` package is missing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "common/fernet.h"
#include "common/literal.h"
#include "common/number_text.h"
#include "files/container.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Each test builds its input in C++, writes it as JSON to a temporary folder, starts the Python
// helper through run and compares the JSON or container it leaves with the result of the station
// code. Exact comparison is used throughout: literals by their written form, tokens by their
// decrypted text, containers by values and plaintexts. The helper runs as a separate process, so
// an input file has to be complete on disk before run is called. Every test begins with the check
// for a usable python3 and is skipped without one.
const fs::path key_path = fs::path(STATION_TEST_DATA) / "files" / "test.key";

// The static local runs the probe once per process, at the first call, and later tests reuse the
// answer. Exit status zero means ready.
bool python_ready() {
    static const bool ready =
        std::system(("python3 '" CROSS_CHECK_SCRIPT "' probe >/dev/null 2>&1")) == 0;
    return ready;
}

// Runs the helper with arguments (paths from a temporary folder, no quotes inside).
void run(const std::string& args) {
    // CROSS_CHECK_SCRIPT has to be a string literal macro, since it is joined to its neighbours at
    // compile time.
    const std::string cmd = "python3 '" CROSS_CHECK_SCRIPT "' " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

json read_json(const fs::path& p) {
    std::ifstream in(p);
    return json::parse(in);
}

// Doubles travel to the helper as their memory bytes in hex, so no decimal conversion can hide a
// difference. The order is that of the machine: on a little-endian one 1.0 becomes
// 000000000000f03f.
std::string hex_bits(double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    std::string s;
    for (unsigned char c : b) {
        const char* h = "0123456789abcdef";
        s += h[c >> 4];
        s += h[c & 15];
    }
    return s;
}

#define SKIP_WITHOUT_PYTHON() \
    if (!python_ready()) GTEST_SKIP() << "python3 with the cryptography package is not available"

TEST(cross_check, literals_agree_with_the_notation_itself) {
    SKIP_WITHOUT_PYTHON();
    // Hand-picked spellings that both sides must accept: tuples, bare fractions, signs apart from
    // their number, joined and triple-quoted strings, escapes, trailing commas and the smallest
    // 64-bit integer.
    std::vector<std::string> inputs = {
        "[['Date:', '2026-06-18'], ['Time:', '9_5'], ['Time [us]:', 40000], ['Delete dark:', True]]",
        "(1,)", "()", "(5)", "380.", ".5", "1E5", "- 7", "+7", "000", "007.5", "'a' \"b\"", "'''it's\n'''",
        "'\\x41\\u0142\\U0001F600\\101\\0\\a\\b\\f\\v'", "'\\d\\q'", "[1, 2,]", "[\n 1,\n 2\n]",
        "-9223372036854775808", "1e-400", "0.1", "[[[]]]", "'it\\'s \"x\"'", "\"it's\"", "'\\u00e9\\xa0'",
    };
    // The fixed seed lets a failure be repeated. The doubles further down draw from the same
    // generator, so an extra draw in make changes them too.
    std::mt19937_64 rng(5);
    std::function<literal_value(int)> make = [&](int depth) -> literal_value {
        // From depth 3 on the list case drops out of the draw, which ends the recursion: lists
        // nest at most three deep.
        switch (rng() % (depth > 2 ? 4 : 5)) {
            case 0: {
                std::string s;
                const char pool[] = "ab'\"\\\n\t\x01\x7f ";
                // The -1 leaves out the terminating NUL of pool. The loop adds 0 to 5 characters,
                // mostly ones that need quoting or escaping.
                for (int i = static_cast<int>(rng() % 6); i > 0; --i) s += pool[rng() % (sizeof pool - 1)];
                // UTF-8 sequences of two, three and four bytes, ending with a no-break space,
                // which Python's repr escapes although it prints the others.
                if (rng() % 2) s += "ł€😀\xc2\xa0";
                return s;
            }
            case 1: return literal_value(rng() % 2 == 0);
            // The random shift spreads the magnitudes: 0 keeps the full 64-bit range, 63 leaves
            // only 0 or -1.
            case 2: return literal_value(static_cast<std::int64_t>(rng()) >> (rng() % 64));
            case 3: {
                double v;
                const std::uint64_t bits = rng();
                std::memcpy(&v, &bits, 8);
                // Random bits can also form an infinity or a NaN; these are replaced by 0.5.
                return std::isfinite(v) ? v : 0.5;
            }
            default: {
                literal_list l;
                for (int i = static_cast<int>(rng() % 4); i > 0; --i) l.push_back(make(depth + 1));
                return l;
            }
        }
    };
    // These inputs are the writer's own output, so the helper's evaluation tests write_literal as
    // well as parse_literal.
    for (int i = 0; i < 300; ++i) inputs.push_back(write_literal(make(0)).value());
    std::vector<std::string> hex;
    // Python's repr changes to exponent form at 1e16 and below 1e-4, hence the neighbours 1e15 and
    // 1e-5. Also here are negative zero and the smallest and largest positive finite doubles.
    std::vector<double> doubles = {0.1 + 0.2, 1e16, 1e15, 1e-5, 1e-4, 123456789012345680.0, -0.0, 5e-324,
                                   1.7976931348623157e308, 380.0, 9999999999999998.0, 0.00012345};
    for (int i = 0; i < 3000; ++i) {
        double v;
        const std::uint64_t bits = rng();
        std::memcpy(&v, &bits, 8);
        if (std::isfinite(v)) doubles.push_back(v);
        // Short decimals over many scales, such as 12345 / 10^8 = 0.00012345.
        doubles.push_back(static_cast<double>(rng() % 100000) / std::pow(10.0, static_cast<double>(rng() % 25)));
    }
    for (double d : doubles) hex.push_back(hex_bits(d));
    // Refused by both sides, and (second list) forms the notation has but the container never holds.
    const std::vector<std::string> refused = {"01", "--1", "-True", "'\\N{NO SUCH NAME}'", "[1] [2]", "1e", "'a\nb'",
                                              "[1,,2]", "'abc", "(1]"};
    const std::vector<std::string> refused_by_design = {"None", "{}", "{1}", "{1: 2}", "1j", "0x10", "1_000",
                                                        "1 # c", "b'x'", "r'x'", "u'x'", "99999999999999999999"};

    test::temp_dir dir;
    // The order matters: the forms refused by both sides come first, so an index below
    // refused.size() identifies them later.
    std::vector<std::string> all_refused = refused;
    all_refused.insert(all_refused.end(), refused_by_design.begin(), refused_by_design.end());
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the helper opens it.
    std::ofstream(dir / "in.json") << json{{"written", inputs}, {"doubles", hex}, {"refused", all_refused}}.dump();
    run("literals " + (dir / "in.json").string() + " " + (dir / "out.json").string());
    const json out = read_json(dir / "out.json");

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& e = out["evaluated"][i];
        ASSERT_TRUE(e["ok"].get<bool>()) << inputs[i];
        auto ours = parse_literal(inputs[i]);
        ASSERT_TRUE(ours.ok()) << inputs[i] << ": " << ours.err().what();
        // Comparing the written forms also catches a wrong type, as 1, 1.0 and True are spelled
        // differently.
        EXPECT_EQ(write_literal(*ours).value(), e["repr"].get<std::string>()) << inputs[i];
    }
    for (std::size_t i = 0; i < doubles.size(); ++i)
        EXPECT_EQ(literal_real(doubles[i]), out["doubles"][i].get<std::string>());
    for (std::size_t i = 0; i < all_refused.size(); ++i) {
        // Only the first group is checked against the helper's answer; our parser has to refuse
        // both groups.
        if (i < refused.size()) {
            EXPECT_FALSE(out["refused"][i].get<bool>()) << all_refused[i];
        }
        EXPECT_FALSE(parse_literal(all_refused[i]).ok()) << all_refused[i];
    }
    for (const auto& t : out["texts"]) {
        const auto s = t["s"].get<std::string>();
        const auto repr = t["repr"].get<std::string>();
        auto back = parse_literal(repr);
        ASSERT_TRUE(back.ok()) << repr;
        EXPECT_EQ(back->text(), s) << repr;
        // Code points assigned after Unicode 14 are escaped by us and printed by newer writers.
        if (t["cat"] != "Cn" || t["unicode"] == "14.0.0") {
            EXPECT_EQ(literal_text(s).value(), repr) << t["cat"];
        }
    }
}

TEST(cross_check, fernet_tokens_decrypt_on_both_sides) {
    SKIP_WITHOUT_PYTHON();
    const auto key = files::read_file_key(key_path).value();
    const std::vector<std::string> plain = {"", "hello", "[['Date:', '2026-06-18']]", std::string(1000, 'x'),
                                            "Zażółć gęślą jaźń"};
    std::vector<std::string> tokens;
    for (const auto& p : plain) tokens.push_back(fernet::encrypt(key, p));
    std::string tampered = tokens[1];
    // Index 20 starts the sixth group of four characters and so holds the top six bits of byte 15,
    // inside the IV (bytes 9 to 24). The choice between A and B guarantees a real change.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    test::temp_dir dir;
    // The inner braces around tampered make a one-element array, which the helper's answer mirrors
    // at index 0.
    std::ofstream(dir / "in.json") << json{{"tokens", tokens}, {"tampered", {tampered}}, {"plain", plain}}.dump();
    run("fernet " + key_path.string() + " " + (dir / "in.json").string() + " " + (dir / "out.json").string());
    const json out = read_json(dir / "out.json");
    EXPECT_EQ(out["plain"].get<std::vector<std::string>>(), plain);
    EXPECT_TRUE(out["tampered_refused"][0].get<bool>());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        auto back = fernet::decrypt(key, out["made"][i].get<std::string>(), 3600);
        ASSERT_TRUE(back.ok()) << back.err().what();
        EXPECT_EQ(*back, plain[i]);
    }
}

TEST(cross_check, containers_read_each_other_with_identical_plaintexts) {
    SKIP_WITHOUT_PYTHON();
    const auto key = files::read_file_key(key_path).value();
    files::info_list info = {{"Date:", std::string("2026-06-18")}, {"Time:", std::string("9_5")},
                             {"Channel:", std::string("Channel 2")}, {"Time [us]:", std::int64_t{40000}},
                             {"Delete dark:", true}, {"Denoising:", false},
                             {"Note:", std::string("it's \"x\" \\ µ° Zażółć\t")}, {"Gain:", 0.1 + 0.2},
                             {"Zero:", -0.0}, {"Tiny:", 1e-5}};
    std::vector<double> wl;
    std::vector<double> values;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 500; ++i) {
        wl.push_back(350 + i);
        // An integer below 2^53 is exact in a double and ldexp only moves its exponent, so the
        // values use the whole mantissa and need many digits in text.
        values.push_back(std::ldexp(static_cast<double>(rng() % (1ull << 53)), -static_cast<int>(rng() % 80)));
    }
    test::temp_dir dir;
    ASSERT_TRUE(files::seve_file(dir / "ours.sepctr", key, info, wl, values).ok());
    run("container_read " + (dir / "ours.sepctr").string() + " " + key_path.string() + " " +
        (dir / "ours.json").string());
    const json theirs_view = read_json(dir / "ours.json");
    // JSON arrays compare in order, so this fixes the sequence of the entries as well as their
    // names.
    EXPECT_EQ(theirs_view["names"], json({"Info List", "Wavelenghts", "Values"}));
    EXPECT_EQ(theirs_view["value"]["Wavelenghts"].get<std::vector<double>>(), wl);
    EXPECT_EQ(theirs_view["value"]["Values"].get<std::vector<double>>(), values);

    // The same data written by the other side: every plaintext equal, character for character.
    json in;
    in["info"] = json::array();
    for (const auto& row : info) {
        json v;
        // The visit hands over the alternative actually held, so a bool stays a bool and an
        // integer does not turn into a real.
        std::visit([&](const auto& x) { v = x; }, row.value);
        in["info"].push_back({row.label, v});
    }
    in["wavelengths"] = wl;
    in["values"] = values;
    std::ofstream(dir / "in.json") << in.dump();
    run("container_write " + (dir / "theirs.sepctr").string() + " " + key_path.string() + " " +
        (dir / "in.json").string());
    auto m = files::load_file(dir / "theirs.sepctr", key);
    ASSERT_TRUE(m.ok()) << m.err().what();
    EXPECT_EQ(m->info, info);
    EXPECT_EQ(m->wavelengths, wl);
    EXPECT_EQ(m->values, values);
    const auto theirs = files::read_entries(dir / "theirs.sepctr").value();
    // Tokens of equal data differ by IV and time, so the decrypted texts are compared. This also
    // tells -0.0 from 0.0, which are equal as doubles.
    for (const auto& e : theirs)
        EXPECT_EQ(fernet::decrypt(key, e.content).value(), theirs_view["plain"][e.name].get<std::string>()) << e.name;
}

}  // namespace
