// station-cli container read/write: the JSON shape, number types, round trip and error lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "files/container.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path data_dir = fs::path(STATION_TEST_DATA) / "files";
const std::string key_arg = " --key '" + (data_dir / "test.key").string() + "'";

struct run_result {
    int status;
    std::string out;
};

// Runs station-cli with arguments; standard error goes to `err_file`, stdin from `in_file`.
run_result cli(const std::string& args, const fs::path& err_file, const fs::path& in_file = "/dev/null") {
    const std::string cmd = "'" STATION_CLI "' " + args + " <'" + in_file.string() + "' 2>'" + err_file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(cli_container, read_prints_info_with_types_and_full_precision) {
    test::temp_dir dir;
    const auto r = cli("container read '" + (data_dir / "python_measurement.sepctr").string() + "'" + key_arg,
                       dir / "err");
    ASSERT_EQ(r.status, 0) << test::read_text(dir / "err");
    const auto j = json::parse(r.out);
    const auto expected = json::parse(test::read_text(data_dir / "python_measurement.json"));
    EXPECT_EQ(j, expected);  // nlohmann compares integers, reals and booleans by type and value
    EXPECT_TRUE(j["info"][3][1].is_number_integer());
    EXPECT_TRUE(j["info"][4][1].is_boolean());
    EXPECT_TRUE(j["info"][9][1].is_number_float());
    EXPECT_NE(r.out.find("0.30000000000000004"), std::string::npos);
    EXPECT_NE(r.out.find("[\"Time [us]:\",40000]"), std::string::npos);
    EXPECT_NE(r.out.find("350.0,351.0"), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

TEST(cli_container, write_then_read_round_trip) {
    test::temp_dir dir;
    const std::string input =
        R"({"info": [["Date:", "2026-06-18"], ["Time [us]:", 40000], ["Delete dark:", true], ["Gain:", 0.30000000000000004], ["W:", 380.0]],)"
        R"( "wavelengths": [380, 381.5], "values": [1e-05, 0.0123, 5e-324]})";
    test::write_text(dir / "in.json", input);
    const auto file = (dir / "m.sepctr").string();
    auto w = cli("container write '" + file + "'" + key_arg, dir / "err", dir / "in.json");
    ASSERT_EQ(w.status, 0) << test::read_text(dir / "err");
    EXPECT_EQ(json::parse(w.out), json({{"ok", true}}));
    const auto m = files::load_file(file, files::read_file_key(data_dir / "test.key").value()).value();
    EXPECT_EQ(m.info[1].value, files::info_value(std::int64_t{40000}));
    EXPECT_EQ(m.info[4].value, files::info_value(380.0));
    EXPECT_EQ(m.wavelengths, (std::vector<double>{380.0, 381.5}));
    auto r = cli("container read '" + file + "'" + key_arg, dir / "err");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(json::parse(r.out), json::parse(input));
}

TEST(cli_container, errors_are_one_line_and_non_zero) {
    test::temp_dir dir;
    const std::string good_file = "'" + (data_dir / "python_measurement.sepctr").string() + "'";
    const std::pair<std::string, std::string> cases[] = {
        {"container read " + good_file + " --key '" + (data_dir / "other.key").string() + "'", "signature"},
        {"container read '" + (data_dir / "not_sqlite.sepctr").string() + "'" + key_arg, "not a measurement file"},
        {"container read " + good_file + " --key /nonexistent.key", "file key"},
        {"container read " + good_file, "usage"},
        {"container frobnicate x" + key_arg, "usage"},
    };
    for (const auto& [args, message] : cases) {
        const auto r = cli(args, dir / "err");
        EXPECT_NE(r.status, 0) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        const auto err = test::read_text(dir / "err");
        EXPECT_NE(err.find(message), std::string::npos) << args << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    for (const std::string input : {"not json", "[1]", R"({"info": [["a"]]})", R"({"values": ["x"]})",
                                    R"({"wavelength": [1]})", R"({"info": [["a", [1]]]})",
                                    R"({"info": [["a", 18446744073709551615]]})", R"({"info": [["a", null]]})"}) {
        test::write_text(dir / "in.json", input);
        const auto r = cli("container write '" + (dir / "w.sepctr").string() + "'" + key_arg, dir / "err", dir / "in.json");
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_FALSE(fs::exists(dir / "w.sepctr")) << input;
        EXPECT_EQ(test::read_text(dir / "err").rfind("error: ", 0), 0u) << input;
    }
}

}  // namespace
