// station-cli photometry: the closed forms through the command, its sub-commands and its errors.
#ifdef STATION_CLI
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sys/wait.h>

#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/report_lid_tools.h"
#include "report_tables.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using json = nlohmann::json;
using test::steps;

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result cli(const test::temp_dir& dir, const std::string& args) {
    const auto err_file = dir / "stderr";
    const std::string cmd = "'" STATION_CLI "' " + args + " </dev/null 2>'" + err_file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, test::read_text(err_file)};
}

std::string put(const test::temp_dir& dir, const std::string& name, const std::string& text) {
    test::write_text(dir / name, text);
    return "'" + (dir / name).string() + "'";
}

json photometry(const test::temp_dir& dir, const std::string& args) {
    const auto r = cli(dir, "photometry " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json{};
}

TEST(cli_photometry, closed_forms) {
    test::temp_dir dir;
    const auto uniform = put(dir, "uniform.ies", test::ies_text(steps(0, 360, 15), steps(0, 180, 5),
                                                                [](double, double) { return 1000.0; }));
    json j = photometry(dir, uniform + " --plane 4 3 5 --grid");
    EXPECT_EQ(j["flux"], 12566.4);
    EXPECT_EQ(j["flux_50"], 12566.4);
    EXPECT_EQ(j["flux_10"], 12566.4);
    EXPECT_EQ(j["i_max"], 1000.0);
    ASSERT_EQ(j["plane"]["points"].size(), 80u * 60u);
    for (const auto& p : j["plane"]["points"]) {
        const double dx = p[0].get<double>() - 2, dy = p[1].get<double>() - 1.5;
        const double d = std::sqrt(dx * dx + dy * dy + 25);
        ASSERT_NEAR(p[2].get<double>(), 1000 * 5 / (d * d * d), 1e-9);
    }
    EXPECT_LE(j["plane"]["e_max"].get<double>(), 40.0);
    EXPECT_EQ(j["field_angle"], 360.0);
    EXPECT_EQ(j["divergence"]["beyond_limit"], true);

    for (const double step : {1.0, 5.0, 10.0}) {
        const auto cosine = put(dir, "cos.ies", test::ies_text(steps(0, 360, 30), steps(0, 90, step), [](double, double g) {
                                    return 1000 * std::cos(g * std::numbers::pi / 180);
                                }));
        j = photometry(dir, cosine);
        EXPECT_NEAR(j["flux"].get<double>(), 3141.6, 0.051) << step;
        if (step == 1.0) {
            EXPECT_EQ(j["flux_10"], 3107.3);
        }
    }

    const auto beam = put(dir, "beam.ies", test::ies_text(steps(0, 360, 15), steps(0, 90, 1),
                                                          [](double, double g) { return g <= 30 ? 1000.0 : 0.0; }));
    j = photometry(dir, beam + " --max-distance 10");
    EXPECT_EQ(j["flux"], 869.6);
    EXPECT_EQ(j["flux_50"], 841.8);
    EXPECT_EQ(j["flux_10"], 841.8);
    EXPECT_EQ(j["field_angle"], 62.0);
    EXPECT_EQ(j["divergence"]["diameters"][10], 12.02);
    EXPECT_EQ(j["divergence"]["distances"][10], 10.0);
    EXPECT_EQ(j["half_angles"][0]["plane"], "C0");
    EXPECT_EQ(j["half_angles"].size(), 12u);  // C0 ... C165
}

TEST(cli_photometry, street_light_plane_and_keys) {
    test::temp_dir dir;
    const json j = photometry(dir, "'" STATION_TEST_DATA "/photometry/luxcore_ASA_15M_R2.ies' --plane 12 3 8");
    EXPECT_EQ(j["flux"], 9561.0);
    EXPECT_EQ(j["plane"]["nx"], 120);
    EXPECT_EQ(j["plane"]["ny"], 30);
    EXPECT_EQ(j["plane"]["step"], 0.1);
    for (const char* key : {"c_angles", "gamma_angles", "flux", "flux_50", "flux_10", "i_max", "i_max_c", "i_max_gamma",
                            "field_angle", "divergence", "half_angles", "plane"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_FALSE(j["plane"].contains("points"));
}

TEST(cli_photometry, symmetrise_and_join_write_readable_files) {
    test::temp_dir dir;
    const auto shape = [](double c, double g) { return ies::round_to(400 + 200 * std::cos(g * 0.03) + c / 2, 2); };
    const auto cs = steps(0, 330, 30);
    const auto lower = put(dir, "lower.ies", test::ies_text(cs, steps(0, 90, 5), shape));
    const auto upper = put(dir, "upper.ies", test::ies_text(cs, steps(0, 90, 5), [&](double c, double gp) {
                               return shape(c, 180 - gp);
                           }));
    auto r = cli(dir, "photometry join " + lower + " " + upper + " --scale --out '" + (dir / "joined.ies").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), (json{{"ok", true}, {"out", (dir / "joined.ies").string()}}));
    auto joined = ies::read_file(dir / "joined.ies");
    ASSERT_TRUE(joined) << joined.err().what();
    EXPECT_EQ(joined->gamma_angles, steps(0, 180, 5));
    for (std::size_t i = 0; i < cs.size(); ++i)
        for (std::size_t k = 0; k < joined->gamma_angles.size(); ++k)
            ASSERT_NEAR(joined->candela[i][k], shape(cs[i], joined->gamma_angles[k]), 0.0051);

    r = cli(dir, "photometry symmetrise " + lower + " --out '" + (dir / "sym.ies").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto sym = ies::read_file(dir / "sym.ies");
    ASSERT_TRUE(sym) << sym.err().what();
    EXPECT_EQ(sym->gamma_angles, steps(0, 90, 5));

    const auto other = put(dir, "other.ies", test::ies_text({0, 180}, steps(0, 90, 5), shape));
    r = cli(dir, "photometry join " + lower + " " + other + " --out '" + (dir / "no.ies").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("different C planes"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);  // one line, the message's break escaped
    EXPECT_FALSE(std::filesystem::exists(dir / "no.ies"));
    r = cli(dir, "photometry join " + lower + " " + upper + " --rotation 2,5 --out '" + (dir / "no.ies").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rotate more then 2"), std::string::npos) << r.err;
}

TEST(cli_photometry, refused_input) {
    test::temp_dir dir;
    const auto short_gamma = put(dir, "short.ies", test::ies_text({0, 180}, steps(0, 80, 10),
                                                                  [](double, double) { return 1.0; }));
    struct {
        std::string args, message;
    } cases[] = {
        {short_gamma, "end below 90"},
        {"'" STATION_TEST_DATA "/photometry/lm63_2002_type_a.ies'", "type A"},
        {short_gamma + " --plane 0 3 5", "--plane"},
        {short_gamma + " --max-distance x", "--max-distance"},
        {"'" + (dir / "missing.ies").string() + "'", "missing.ies"},
    };
    for (const auto& c : cases) {
        const auto r = cli(dir, "photometry " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(cli(dir, "photometry").status, 2);
}

}  // namespace
#endif
