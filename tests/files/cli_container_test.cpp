// station-cli container read/write: the JSON shape, number types, round trip and error lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>

#include "files/container.h"
#include "common/number_text.h"
#include "files/measurement_csv.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
namespace fs = std::filesystem;
using json = nlohmann::json;

// STATION_TEST_DATA has to be defined by the build as a string literal. The fixtures under it are
// read by the tests and not written.
const fs::path data_dir = fs::path(STATION_TEST_DATA) / "files";
// The leading space lets this be appended straight after a closing quote. It uses data_dir, so it
// must stay below it: objects in one source file are initialised in the order they are defined.
const std::string key_arg = " --key '" + (data_dir / "test.key").string() + "'";

// What a test can check about a finished run; the error text is not here but in the file passed to
// cli.
struct run_result {
    // The exit code, or -1 when the command did not end by a normal exit. A check for exactly 1
    // therefore also rules out a crash.
    int status;
    std::string out;
};

// Runs station-cli with arguments; standard error goes to `err_file`, stdin from `in_file`.
run_result cli(const std::string& args, const fs::path& err_file, const fs::path& in_file = "/dev/null") {
    // The shell parses this line, so callers must quote the paths inside `args` themselves; the
    // two redirected paths are quoted here. "2>" truncates the error file at each run, so a test
    // can pass the same dir / "err" again and see the last run's text. With the default /dev/null
    // a command that reads standard input meets its end at once and does not wait for a terminal.
    const std::string cmd = "'" STATION_CLI "' " + args + " <'" + in_file.string() + "' 2>'" + err_file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    // fread returns 0 at the end of the output, once the program has closed its side of the pipe.
    // Appending by count and not as a C string keeps NUL bytes in the output.
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // The pipe must be drained before this: pclose closes the reading end and then waits, so a
    // program still writing would lose its output or be stopped by SIGPIPE.
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(cli_container, read_prints_info_with_types_and_full_precision) {
    test::temp_dir dir;
    const auto r = cli("container read '" + (data_dir / "python_measurement.sepctr").string() + "'" + key_arg,
                       dir / "err");
    // Fatal on purpose: after a failed run there may be no output, and json::parse would throw on
    // it and hide the error text shown here.
    ASSERT_EQ(r.status, 0) << test::read_text(dir / "err");
    const auto j = json::parse(r.out);
    const auto expected = json::parse(test::read_text(data_dir / "python_measurement.json"));
    EXPECT_EQ(j, expected);  // nlohmann compares integers, reals and booleans by type and value
    // Rows are [label, value] pairs, so [3][1] is the value of the fourth row. The kind follows
    // from the printed text: an integer printed with ".0" would parse as a float and fail here.
    EXPECT_TRUE(j["info"][3][1].is_number_integer());
    EXPECT_TRUE(j["info"][4][1].is_boolean());
    EXPECT_TRUE(j["info"][9][1].is_number_float());
    // The raw text is searched because parsing would hide how a number was written. 0.1 + 0.2
    // needs all 17 digits to come back as the same double; printed with 15 it would read 0.3.
    EXPECT_NE(r.out.find("0.30000000000000004"), std::string::npos);
    EXPECT_NE(r.out.find("[\"Time [us]:\",40000]"), std::string::npos);
    // Whole reals keep their ".0", while the integer 40000 above has none. Both searches also fix
    // the compact layout, with no space after a comma.
    EXPECT_NE(r.out.find("350.0,351.0"), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// Writes through the program, then checks the file twice: through the library, which shows the
// stored types, and through the program's own read.
TEST(cli_container, write_then_read_round_trip) {
    test::temp_dir dir;
    // The values sit at the edges of number handling: an integer and a whole real among the info
    // rows, a real that needs 17 digits, the whole wavelength 380 written without a point, and
    // 5e-324, the smallest positive double.
    const std::string input =
        R"({"info": [["Date:", "2026-06-18"], ["Time [us]:", 40000], ["Delete dark:", true], ["Gain:", 0.30000000000000004], ["W:", 380.0]],)"
        R"( "wavelengths": [380, 381.5], "values": [1e-05, 0.0123, 5e-324]})";
    test::write_text(dir / "in.json", input);
    const auto file = (dir / "m.sepctr").string();
    auto w = cli("container write '" + file + "'" + key_arg, dir / "err", dir / "in.json");
    ASSERT_EQ(w.status, 0) << test::read_text(dir / "err");
    EXPECT_EQ(json::parse(w.out), json({{"ok", true}}));
    const auto m = files::load_file(file, files::read_file_key(data_dir / "test.key").value()).value();
    // The comparison includes the held type: an int64 40000 differs from a double 40000.0. The
    // same holds for "W:" in the next line, where 380.0 must not have turned into an integer.
    EXPECT_EQ(m.info[1].value, files::info_value(std::int64_t{40000}));
    EXPECT_EQ(m.info[4].value, files::info_value(380.0));
    EXPECT_EQ(m.wavelengths, (std::vector<double>{380.0, 381.5}));
    auto r = cli("container read '" + file + "'" + key_arg, dir / "err");
    ASSERT_EQ(r.status, 0);
    // Both sides are parsed, so spacing does not matter. The input's wavelength 380 also equals a
    // printed 380.0, because nlohmann compares an integer with a real by value.
    EXPECT_EQ(json::parse(r.out), json::parse(input));
}

TEST(cli_container, errors_are_one_line_and_non_zero) {
    test::temp_dir dir;
    const std::string good_file = "'" + (data_dir / "python_measurement.sepctr").string() + "'";
    // Pairs of arguments and a fragment the error must contain. The first uses a well-formed
    // command with another key, so the failure comes from the signature check; the last two fail
    // on the command line itself.
    const std::pair<std::string, std::string> cases[] = {
        {"container read " + good_file + " --key '" + (data_dir / "other.key").string() + "'", "signature"},
        {"container read '" + (data_dir / "not_sqlite.sepctr").string() + "'" + key_arg, "not a measurement file"},
        {"container read " + good_file + " --key /nonexistent.key", "file key"},
        {"container read " + good_file, "usage"},
        {"container frobnicate x" + key_arg, "usage"},
    };
    for (const auto& [args, message] : cases) {
        // The same error file serves all the cases, since cli truncates it at each run.
        const auto r = cli(args, dir / "err");
        EXPECT_NE(r.status, 0) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        const auto err = test::read_text(dir / "err");
        EXPECT_NE(err.find(message), std::string::npos) << args << ": " << err;
        // One newline means one line, and a usage error is held to this too.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // Each input breaks one rule: not JSON, no object at the top, a row without a value, text
    // among the values, an unknown key ("wavelength" without the s), a list as an info value, an
    // integer too large, and null. 18446744073709551615 is 2^64 - 1, while int64 ends at
    // 9223372036854775807.
    for (const std::string input : {"not json", "[1]", R"({"info": [["a"]]})", R"({"values": ["x"]})",
                                    R"({"wavelength": [1]})", R"({"info": [["a", [1]]]})",
                                    R"({"info": [["a", 18446744073709551615]]})", R"({"info": [["a", null]]})"}) {
        test::write_text(dir / "in.json", input);
        const auto r = cli("container write '" + (dir / "w.sepctr").string() + "'" + key_arg, dir / "err", dir / "in.json");
        EXPECT_EQ(r.status, 1) << input;
        // The target name is the same in all the rounds, so a file left by one bad input would
        // also fail the rounds after it.
        EXPECT_FALSE(fs::exists(dir / "w.sepctr")) << input;
        // rfind with start position 0 can match only at the beginning, which makes this a "starts
        // with" test.
        EXPECT_EQ(test::read_text(dir / "err").rfind("error: ", 0), 0u) << input;
    }
}

std::string err_of(const fs::path& f) { return test::read_text(f); }

TEST(cli_container, hostile_input_gives_a_clear_error) {
    test::temp_dir dir;
    // More standard input than any measurement: a file just over the cap, and a stream without end.
    {
        // The inner block closes the stream, so the last buffered bytes are on disk before the
        // program reads the file.
        std::ofstream big(dir / "big.json", std::ios::binary);
        const std::string chunk(1 << 20, ' ');
        // 65 chunks of 1 MiB make 65 MiB, one more than the 64 MiB named in the error. Spaces are
        // legal JSON whitespace, so a reader would find no syntax error before it reaches the cap.
        for (int i = 0; i < 65; ++i) big << chunk;
    }
    // /dev/zero has no end and no size to ask for, so the program must count what it reads and
    // stop by itself; a read to the end would hang the test.
    for (const fs::path& in : {dir / "big.json", fs::path("/dev/zero")}) {
        const auto r = cli("container write '" + (dir / "w.sepctr").string() + "'" + key_arg, dir / "err", in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_NE(err_of(dir / "err").find("standard input holds more than 64 MiB"), std::string::npos)
            << err_of(dir / "err");
        EXPECT_FALSE(fs::exists(dir / "w.sepctr"));
    }
    // Syntax errors say where.
    const std::pair<std::string, std::string> syntax[] = {
        {"{\"values\": [1, 2,\n  ]}", "line 2, column 3"},
        {"not json", "line 1, column 2"},  // "n" may start null; "o" cannot follow
        {"{\"values\": [1]} x", "line 1, column 17"},
    };
    // Lines and columns count from 1. In the first case the second line is two spaces and then
    // "]", hence column 3. In the third, the object takes columns 1 to 15 and a space column 16,
    // so the stray x is at 17.
    for (const auto& [input, where] : syntax) {
        test::write_text(dir / "in.json", input);
        const auto r = cli("container write '" + (dir / "w.sepctr").string() + "'" + key_arg, dir / "err", dir / "in.json");
        EXPECT_EQ(r.status, 1);
        const auto err = err_of(dir / "err");
        EXPECT_NE(err.find("standard input is not valid JSON: " + where), std::string::npos) << input << ": " << err;
    }
    // Special files, by what they are.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The pipe made above has no writer, and a plain open for reading would block on it. The cases
    // below end only if the file type is looked at before such an open.
    fs::create_directory(dir / "folder");
    // The same refusal is wanted for each way a path comes in: as a file to read, as the --key
    // file and as the target of a write.
    const std::pair<std::string, std::string> special[] = {
        {"container read '" + (dir / "fifo").string() + "'" + key_arg, "named pipe"},
        {"container read '" + (dir / "folder").string() + "'" + key_arg, "a folder"},
        {"container read /dev/zero" + key_arg, "character device"},
        {"colour '" + (dir / "fifo").string() + "'", "named pipe"},
        {"colour '" + (dir / "folder").string() + "'", "a folder"},
        {"ies '" + (dir / "fifo").string() + "'", "named pipe"},
        {"colour x --key '" + (dir / "fifo").string() + "'", "named pipe"},
        {"container write /dev/null" + key_arg, "character device"},
        {"container write '" + (dir / "fifo").string() + "'" + key_arg, "named pipe"},
    };
    // Valid input for the write cases, so that their error can come only from the target and not
    // from the JSON.
    test::write_text(dir / "ok.json", R"({"values": [1]})");
    for (const auto& [args, message] : special) {
        const auto r = cli(args, dir / "err", dir / "ok.json");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(err_of(dir / "err").find(message), std::string::npos) << args << ": " << err_of(dir / "err");
    }
    // The refused write must not have put a regular file in place of the pipe, as writing a
    // temporary file and renaming it would do.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A smooth spectrum over 360-800 nm.
std::pair<std::vector<double>, std::vector<double>> smooth_spectrum(double scale) {
    std::vector<double> wl, v;
    // One sample per nanometre with both ends included: 441 points.
    for (int nm = 360; nm <= 800; ++nm) {
        wl.push_back(nm);
        // This equals scale * (0.6 + 0.4 * sin(nm / 40)), so values stay between 0.2 and 1.0 times
        // the scale and above zero. With the scale 0.01 used below they lie between 0.002 and
        // 0.01.
        v.push_back(scale * (0.5 + 0.4 * std::sin(nm / 40.0)) + scale * 0.1);
    }
    return {wl, v};
}

// One spectrum goes in as a plain two-column CSV, as the exported CSV and as an encrypted
// container, and the three printed results must be the same.
TEST(cli_colour, reads_the_station_export_and_measurement_files_alike) {
    test::temp_dir dir;
    const auto [wl, v] = smooth_spectrum(0.01);
    std::string two_column = "wavelength,value\n";
    // The outputs can match only if the text brings back the same doubles. std::to_string on a
    // real stops at six decimals, which would spoil values near 0.002; the wavelengths are whole,
    // so the cast to int loses nothing.
    for (std::size_t i = 0; i < wl.size(); ++i) two_column += std::to_string(int(wl[i])) + "," + literal_real(v[i]) + "\n";
    test::write_text(dir / "two.csv", two_column);
    // The two-column file carries none of these rows, so equal outputs also show that the info
    // does not affect the result.
    const files::info_list info = {{"Date:", std::string("2026-06-18")}, {"Time [us]:", std::int64_t{40000}}};
    ASSERT_TRUE(files::write_measurement_csv(dir / "export.csv", info, wl, v).ok());
    const auto key = files::read_file_key(data_dir / "test.key").value();
    ASSERT_TRUE(files::seve_file(dir / "m.sepctr", key, info, wl, v).ok());

    const auto a = cli("colour '" + (dir / "two.csv").string() + "'", dir / "err");
    ASSERT_EQ(a.status, 0) << err_of(dir / "err");
    const auto b = cli("colour '" + (dir / "export.csv").string() + "'", dir / "err");
    ASSERT_EQ(b.status, 0) << err_of(dir / "err");
    const auto c = cli("colour '" + (dir / "m.sepctr").string() + "'" + key_arg, dir / "err");
    ASSERT_EQ(c.status, 0) << err_of(dir / "err");
    // Compared as raw text, so the digits and the layout must agree as well as the values.
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(c.out, a.out);
    // Three runs could also agree on an empty or zero result; this rules that out.
    EXPECT_GT(json::parse(a.out)["Y"].get<double>(), 0);
}

TEST(cli_colour, errors_quote_little_and_overflow_is_an_error) {
    test::temp_dir dir;
    // A 10 MB field with terminal controls and a NUL.
    std::string bad = "380;0.5\n381;1" + std::string(10u << 20, 'x') + std::string("\x1b[2J\x1b]0pwned\a\0tail", 18) + "\n";
    // The second line is "381;1", 10 MiB of x, then 18 bytes of controls and text. The explicit
    // length 18 keeps the NUL and the "tail" behind it, which a C string would drop.
    test::write_text(dir / "bad.csv", bad);
    auto r = cli("colour '" + (dir / "bad.csv").string() + "'", dir / "err");
    EXPECT_EQ(r.status, 1);
    auto err = err_of(dir / "err");
    EXPECT_LT(err.size(), 300u) << err.size();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // The last character is the newline counted above. The cast matters where char is signed:
    // bytes of non-ASCII UTF-8 text would be negative there and fail the comparison.
    for (char ch : err.substr(0, err.size() - 1)) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u);
    // "381;" fills columns 1 to 4, so the bad field starts at column 5.
    EXPECT_NE(err.find("line 2, column 5"), std::string::npos) << err;

    // 1e308 everywhere: the sums overflow; that is no colour, not an absent one.
    std::string huge;
    // Each value is finite by itself, as a double reaches about 1.8e308, but two of them add up to
    // 2e308 and become infinite. The check must therefore look at the result and not just at the
    // input.
    for (int nm = 360; nm <= 800; ++nm) huge += std::to_string(nm) + ",1e308\n";
    test::write_text(dir / "huge.csv", huge);
    r = cli("colour '" + (dir / "huge.csv").string() + "'", dir / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(err_of(dir / "err").find("not finite"), std::string::npos) << err_of(dir / "err");

    // The IES counterpart: candela 1e308 times 10, and fluxes that overflow.
    test::write_text(dir / "m.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 10 3 1 1 2 0 0 0\n1 1 10\n0 45 90\n0\n1e308 1e308 1e308\n");
    r = cli("ies '" + (dir / "m.ies").string() + "'", dir / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of(dir / "err").find("not finite"), std::string::npos) << err_of(dir / "err");
    // The multiplier is 1 here, so the candela values stay finite and the first check passes. The
    // flux integrates them over solid angle: a constant 1.7e308 over the half sphere, 2 pi
    // steradians, would be about 1.07e309, beyond a double.
    test::write_text(dir / "f.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 10\n0 45 90\n0\n1.7e308 1.7e308 1.7e308\n");
    r = cli("ies '" + (dir / "f.ies").string() + "'", dir / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err_of(dir / "err").find("luminous flux is not a finite number"), std::string::npos) << err_of(dir / "err");
    // Negative candela is accepted with a warning. The file has one horizontal plane and vertical
    // angles 0, 45 and 90, so candela_raw[0][1] below is the value at 45 degrees. It must come
    // back as -50, while the zonal flux must not fall below zero.
    test::write_text(dir / "n.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 10\n0 45 90\n0\n100 -50 -10\n");
    r = cli("ies '" + (dir / "n.ies").string() + "'", dir / "err");
    ASSERT_EQ(r.status, 0) << err_of(dir / "err");
    const auto j = json::parse(r.out);
    EXPECT_GE(j["flux_zonal"].get<double>(), 0);
    EXPECT_EQ(j["candela_raw"][0][1].get<double>(), -50);
    EXPECT_EQ(j["warnings"].size(), 1u);
}

}  // namespace
