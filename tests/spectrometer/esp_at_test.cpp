// The Wi-Fi module's AT engine: reply parsers on tables of real and hostile lines, and the
// exchanges against a scripted module on an in-memory link with a clock that never waits.
#include "spectrometer/esp_at.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/scripted_peer.h"

namespace station::spectrometer {
namespace {

struct cwlap_case {
    const char* what;
    std::string line;
    std::optional<wifi_network> expected;
};

TEST(esp_at, cwlap_lines_are_parsed_from_the_tail) {
    const std::vector<cwlap_case> cases = {
        {"short form", "+CWLAP:(3,\"StationLab\",-48,\"02:00:5e:10:00:01\",6)\r\n",
         wifi_network{"StationLab", -48, 6, "02:00:5e:10:00:01"}},
        {"7 fields", "+CWLAP:(3,\"Lab\",-60,\"aa:bb:cc:dd:ee:ff\",1,15,0)",
         wifi_network{"Lab", -60, 1, "aa:bb:cc:dd:ee:ff"}},
        {"11 fields with a negative offset", "+CWLAP:(4,\"Lab\",-71,\"aa:bb:cc:dd:ee:ff\",13,-12,0,4,4,7,1)",
         wifi_network{"Lab", -71, 13, "aa:bb:cc:dd:ee:ff"}},
        {"blanks around commas", "+CWLAP:( 3 , \"Lab\" , -55 , \"aa:bb:cc:dd:ee:ff\" , 11 , 0 )",
         wifi_network{"Lab", -55, 11, "aa:bb:cc:dd:ee:ff"}},
        {"escaped quote, backslash and comma",
         R"(+CWLAP:(3,"Office \"2.4\" a\,b\\c",-63,"02:00:5e:10:00:02",11))",
         wifi_network{R"(Office "2.4" a,b\c)", -63, 11, "02:00:5e:10:00:02"}},
        {"unescaped firmware keeps other backslashes",
         R"(+CWLAP:(3,"1\1"1,2\\2""2,,",-40,"e0:28:6d:8b:54:9c",9))",
         wifi_network{R"(1\1"1,2\2""2,,)", -40, 9, "e0:28:6d:8b:54:9c"}},
        {"hidden network", "+CWLAP:(3,\"\",-60,\"aa:bb:cc:dd:ee:ff\",1,15,0)",
         wifi_network{"", -60, 1, "aa:bb:cc:dd:ee:ff"}},
        {"32-byte SSID", "+CWLAP:(3,\"" + std::string(32, 'x') + "\",-60,\"m\",1)",
         wifi_network{std::string(32, 'x'), -60, 1, "m"}},
        {"33-byte SSID", "+CWLAP:(3,\"" + std::string(33, 'x') + "\",-60,\"m\",1)", std::nullopt},
        {"garbled tail", "+CWLAP:(3,\"uXX\",-70,8a0::,)CP3\"0ea::e,", std::nullopt},
        {"no closing parenthesis", "+CWLAP:(3,\"Lab\",-60,\"aa:bb\",1", std::nullopt},
        {"RSSI not a number", "+CWLAP:(3,\"Lab\",-6x,\"aa:bb\",1)", std::nullopt},
        {"channel missing", "+CWLAP:(3,\"Lab\",-60,\"aa:bb\")", std::nullopt},
        {"extra field not a number", "+CWLAP:(3,\"Lab\",-60,\"aa:bb\",1,x)", std::nullopt},
        {"SSID not quoted", "+CWLAP:(3,Lab,-60,\"aa:bb\",1)", std::nullopt},
        {"ecn missing", "+CWLAP:(\"Lab\",-60,\"aa:bb\",1)", std::nullopt},
        {"NUL inside the SSID", std::string("+CWLAP:(3,\"L\0b\",-60,\"aa:bb\",1)", 29), std::nullopt},
        {"other reply", "+CWJAP:\"Lab\",\"aa:bb\",1,-60,0,0,0", std::nullopt},
        {"bare prefix", "+CWLAP:()", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cwlap_line(c.line), c.expected) << c.what;
}

TEST(esp_at, cwlap_reply_keeps_networks_and_skips_other_lines) {
    const std::string reply =
        "AT+CWLAP\n+CWLAP:(3,\"A\",-70,\"m1\",1)\n+CWLAP:(3,\"uXX\",-70,8a0::,)CP3\n\n+CWLAP:(0,\"B\",-40,"
        "\"m2\",6,0,0)\nOK";
    const auto n = parse_cwlap_reply(reply);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].ssid, "A");
    EXPECT_EQ(n[1].ssid, "B");
    EXPECT_EQ(n[1].channel, 6);
}

TEST(esp_at, station_ip_is_the_first_ip_line_as_dotted_ipv4) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"+CIPSTA:ip:\"192.168.1.20\"\n+CIPSTA:gateway:\"192.168.1.1\"\nOK", "192.168.1.20"},
        {"+CIPSTA:ip6ll:\"fe80::1\"\n+CIPSTA:ip:\"10.0.0.7\"", "10.0.0.7"},
        {"+CIPSTA:ip:\"0.0.0.0\"\n+CIPSTA:ip:\"10.0.0.7\"", std::nullopt},  // the first line decides
        {"+CIPSTA:ip:\"0.0.0.0\"\nOK", std::nullopt},
        {"+CIPSTA:ip:\"256.1.1.1\"", std::nullopt},
        {"+CIPSTA:ip:\"1.2.3\"", std::nullopt},
        {"+CIPSTA:ip:\"1.2.3.4.5\"", std::nullopt},
        {"+CIPSTA:ip:\"1.2.3.x\"", std::nullopt},
        {"+CIPSTA:ip:\"1..3.4\"", std::nullopt},
        {"+CIPSTA:ip:\"1.2.3.4", std::nullopt},
        {"+CIPSTA:gateway:\"192.168.1.1\"\nOK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, ip] : cases) EXPECT_EQ(parse_station_ip(reply), ip) << reply;
}

TEST(esp_at, quoting_final_lines_and_join_outcome) {
    EXPECT_EQ(at_quoted(R"(a,b"c\d)"), R"("a\,b\"c\\d")");
    EXPECT_EQ(at_quoted(""), "\"\"");
    EXPECT_TRUE(is_final_line("OK\r\n"));
    EXPECT_TRUE(is_final_line("ERROR"));
    EXPECT_FALSE(is_final_line(" OK"));
    EXPECT_FALSE(is_final_line("OKAY"));

    const std::vector<std::pair<std::string, bool>> joins = {
        {"+CWJAP:2\nERROR", true},
        {"FAIL", true},
        {"WIFI CONNECTED\nWIFI GOT IP\nOK", false},
        {"ERROR\nWIFI CONNECTED\nOK", false},  // the address query decides
        {"", false},                           // silence: the address query decides
        {"SSID \"ERRORS\" not found", false},
    };
    for (const auto& [reply, failed] : joins) EXPECT_EQ(join_failed(reply), failed) << reply;
}

TEST(esp_at, password_is_masked_in_echo_and_replies) {
    const std::string pw = R"(a,b"c\d)";
    const std::string masked =
        mask_password("AT+CWJAP=\"Lab\",\"a\\,b\\\"c\\\\d\"\n+CWJAP:2\nsaw \"a\\,b\\\"c\\\\d\"\nERROR", pw);
    EXPECT_EQ(masked.find("a\\,b"), std::string::npos) << masked;
    EXPECT_NE(masked.find("+CWJAP:2"), std::string::npos);
    EXPECT_NE(masked.find("ERROR"), std::string::npos);
}

struct module_fixture : ::testing::Test {
    memory_link_ends ends = make_memory_link_pair(0.01);
    test::scripted_peer module{ends.b};
    test::manual_clock clk;
    link& l = *ends.a;
};

TEST_F(module_fixture, at_returns_the_lines_up_to_the_final_one) {
    module.expect("AT+GMR\r\n", "AT+GMR\r\nAT version:2.2\r\n\r\nOK\r\nlate\r\n");
    const double t0 = clk.now();
    EXPECT_EQ(at(l, "AT+GMR", 2, &clk), "AT+GMR\nAT version:2.2\n\nOK");
    EXPECT_LT(clk.now() - t0, 0.5);  // clock time: no wait once the final line came
    EXPECT_EQ(read_until_final(l, 1, &clk), "late");
    module.verify();
}

TEST_F(module_fixture, silence_ends_at_the_limit_and_hostile_bytes_are_bounded) {
    module.expect("AT\r\n");
    const double t0 = clk.now();
    EXPECT_EQ(at(l, "AT\r\n", 2, &clk), "");
    EXPECT_GE(clk.now() - t0, 2.0);

    // Endless lines, NULs and a reply far over the limit: lines are cut, the reply bounded.
    std::string flood = std::string(10000, 'x') + "\r\n" + std::string("a\0b\r\n", 5);
    for (int i = 0; i < 40; ++i) flood += std::string(3000, 'y') + "\r\n";
    module.expect("AT+CWLIF\r\n", flood + "OK\r\n");
    const std::string r = at(l, "AT+CWLIF", 5, &clk);
    EXPECT_LE(r.size(), at_max_reply);
    EXPECT_EQ(r.find('\0'), std::string::npos);
    EXPECT_NE(r.find("\nab\n"), std::string::npos);
    EXPECT_EQ(r.substr(0, at_max_line + 1), std::string(at_max_line, 'x') + "\n");
    module.verify();
}

TEST_F(module_fixture, pass_through_closes_on_every_path) {
    module.expect("K010000\n").expect("[\n").expect("\x1a");
    try {
        pass_through p(l, &clk);
        throw std::runtime_error("scan failed");
    } catch (const std::runtime_error&) {
    }
    module.verify();

    // The cable goes during the session: closing does not raise.
    module.clear();
    module.expect("K010000\n").expect("[\n");
    {
        pass_through p(l, &clk);
        ends.a->pair().break_link();
    }
}

TEST_F(module_fixture, scan_lists_every_network_of_the_reply) {
    module.expect("AT\r\n", "OK\r\n")
        .expect("ATE0\r\n", "ATE0\r\nOK\r\n")
        .expect("AT+CWMODE=1\r\n", "OK\r\n");
    module.expect("AT+CWLAP\r\n",
                  "+CWLAP:(3,\"A\",-70,\"m1\",1)\r\n+CWLAP:(3,\"B\",-40,\"m2\",6,0,0,4,4,7,1)\r\nOK\r\n");
    const auto n = wifi_list_networks(l, 20, &clk);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1], (wifi_network{"B", -40, 6, "m2"}));
    module.verify();
}

TEST_F(module_fixture, join_escapes_and_lets_the_address_decide) {
    // ERROR together with OK is no failure: the address query decides.
    module.expect(R"(AT+CWJAP="Office \"2.4\"","a\,b\"c\\d")"
                  "\r\n",
                  "ERROR\r\nWIFI CONNECTED\r\nOK\r\n");
    module.expect("AT+CIPSTA?\r\n", "+CIPSTA:ip:\"192.168.4.7\"\r\nOK\r\n");
    auto r = wifi_join(l, "Office \"2.4\"", R"(a,b"c\d)", 35, &clk);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "192.168.4.7");
    module.verify();

    // A refused password with the echo on: a failure, the password nowhere in raw.
    module.clear();
    module.expect("AT+CWJAP=\"Lab\",\"secret-pw\"\r\n",
                  "AT+CWJAP=\"Lab\",\"secret-pw\"\r\n+CWJAP:2\r\n\r\nERROR\r\n");
    r = wifi_join(l, "Lab", "secret-pw", 35, &clk);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.ip.empty());
    EXPECT_NE(r.raw.find("+CWJAP:2"), std::string::npos);
    EXPECT_EQ(r.raw.find("secret-pw"), std::string::npos);
    module.verify();

    // Joined but no address yet.
    module.clear();
    module.expect("AT+CWJAP=\"Lab\",\"pw\"\r\n", "OK\r\n")
        .expect("AT+CIPSTA?\r\n", "+CIPSTA:ip:\"0.0.0.0\"\r\nOK\r\n");
    r = wifi_join(l, "Lab", "pw", 35, &clk);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.raw.find("0.0.0.0"), std::string::npos);
}

TEST_F(module_fixture, diagnostic_sweep_sends_every_query) {
    module.otherwise([](std::string_view) { return std::optional<std::string>("OK\r\n"); });
    wifi_diagnostics(l, &clk);
    const auto got = module.received();
    ASSERT_EQ(got.size(), 19u);
    EXPECT_EQ(got[4], "AT+CWJAP?\r\n");
    EXPECT_EQ(got[18], "AT+BLUFI=?\r\n");
}

}  // namespace
}  // namespace station::spectrometer
