// The Wi-Fi module behind the pass-through: scan, join, address.
#include <gtest/gtest.h>

#include "sim/spectrometer_esp_at.h"
#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;

TEST(SpectrometerWifiModule, ScanJoinAndAddressThroughThePassThrough) {
    wire w;
    w.ask("K010000\n[\n");
    EXPECT_EQ(w.ask("ATE0\r\n"), "ATE0\r\n\r\nOK\r\n");  // echoed while echo was still on
    EXPECT_EQ(w.ask("AT+CWMODE=1\r\n"), "\r\nOK\r\n");
    const double t0 = w.clock->now();
    EXPECT_EQ(w.ask("AT+CWLAP\r\n"),
              "+CWLAP:(3,\"StationLab\",-48,\"02:00:5e:10:00:01\",6)\r\n"
              "+CWLAP:(3,\"Office \\\"2.4\\\"\",-63,\"02:00:5e:10:00:02\",11)\r\n"
              "+CWLAP:(0,\"Guest\",-77,\"02:00:5e:10:00:03\",1)\r\n"
              "\r\nOK\r\n");
    EXPECT_NEAR(w.clock->now() - t0, 1.5, 1e-9);  // a scan takes its time

    EXPECT_EQ(w.ask("AT+CIPSTA?\r\n"),
              "+CIPSTA:ip:\"0.0.0.0\"\r\n+CIPSTA:gateway:\"0.0.0.0\"\r\n+CIPSTA:netmask:\"0.0.0.0\"\r\n\r\nOK\r\n");
    EXPECT_EQ(w.ask("AT+CWJAP=\"StationLab\",\"wrong\"\r\n"), "+CWJAP:2\r\n\r\nERROR\r\n");
    EXPECT_EQ(w.ask("AT+CWJAP=\"Nowhere\",\"x\"\r\n"), "+CWJAP:3\r\n\r\nERROR\r\n");
    EXPECT_EQ(w.ask("AT+CWJAP=\"Office \\\"2.4\\\"\",\"office-demo\"\r\n"), "WIFI CONNECTED\r\nWIFI GOT IP\r\n\r\nOK\r\n");
    EXPECT_EQ(w.device->with_wifi_module([](esp_at_module& m) { return m.joined_ssid(); }), "Office \"2.4\"");
    const std::string sta = w.ask("AT+CIPSTA?\r\n");
    EXPECT_EQ(sta.substr(0, 26), "+CIPSTA:ip:\"127.0.0.1\"\r\n+C");
    EXPECT_EQ(w.ask("AT+CWJAP?\r\n").substr(0, 28), "+CWJAP:\"Office \\\"2.4\\\"\",\"02:");
    EXPECT_EQ(w.ask("AT+BLUFI=?\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(w.ask("AT+CWMODE=7\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(w.ask("AT+CWMODE=2\r\nAT+CWLAP\r\n"), "\r\nOK\r\n\r\nERROR\r\n");  // no scan in soft-AP mode
    EXPECT_EQ(w.ask("\x1a"), "");
    EXPECT_EQ(w.ask("N\n").substr(0, 5), "n1e00");
}

TEST(SpectrometerWifiModule, QuotedFields) {
    EXPECT_EQ(esp_at_fields("\"My \\\"Net\\\"\",\"p\\\\w,x\""), (std::vector<std::string>{"My \"Net\"", "p\\w,x"}));
    EXPECT_EQ(esp_at_fields("\"a\",3,\"b\""), (std::vector<std::string>{"a", "3", "b"}));
    EXPECT_TRUE(esp_at_fields("\"open").empty());
    EXPECT_TRUE(esp_at_fields("\"a\"b").empty());
    EXPECT_TRUE(esp_at_fields("\"a\\").empty());
}

TEST(SpectrometerWifiModule, LongLinesInThePassThroughAreDropped) {
    wire w;
    w.ask("[\n");
    EXPECT_EQ(w.ask(std::string(50000, 'A')), "");
    EXPECT_LE(w.conn->buffered(), max_bridge_line);
    EXPECT_EQ(w.ask("\r\nAT\r\n"), "AT\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace station::sim

namespace station::sim {
namespace {

std::string all_bytes(const std::vector<spectrometer_reply>& r) {
    std::string s;
    for (const auto& x : r) s += x.bytes;
    return s;
}

TEST(SpectrometerWifiModule, FirmwareVariantsOfTheNetworkList) {
    struct variant {
        int fields;
        bool escape;
        std::string office_line;
    };
    const std::vector<variant> variants = {
        {5, true, "+CWLAP:(3,\"Office \\\"2.4\\\"\",-63,\"02:00:5e:10:00:02\",11)\r\n"},
        {7, true, "+CWLAP:(3,\"Office \\\"2.4\\\"\",-63,\"02:00:5e:10:00:02\",11,0,0)\r\n"},
        {11, false, "+CWLAP:(3,\"Office \"2.4\"\",-63,\"02:00:5e:10:00:02\",11,-3,0,4,4,7,1)\r\n"},
    };
    for (const auto& v : variants) {
        esp_at_config cfg;
        cfg.cwlap_fields = v.fields;
        cfg.escape_ssids = v.escape;
        esp_at_module m(cfg);
        const std::string r = all_bytes(m.handle("AT+CWLAP", 0));
        EXPECT_NE(r.find(v.office_line), std::string::npos) << v.fields << "\n" << r;
    }

    esp_at_config cfg;
    cfg.hidden_network = true;
    cfg.garbled_lines = true;
    esp_at_module m(cfg);
    const std::string r = all_bytes(m.handle("AT+CWLAP", 0));
    EXPECT_NE(r.find("+CWLAP:(3,\"\",-66,"), std::string::npos);
    EXPECT_NE(r.find("8a0::,)CP3"), std::string::npos);
    EXPECT_NE(r.find(std::string("Nei\xff\0ghbour", 11)), std::string::npos);
}

TEST(SpectrometerWifiModule, JoinCodesResetDeafnessAndIpv6) {
    for (int code = 1; code <= 4; ++code) {
        esp_at_config cfg;
        cfg.join_code = code;
        esp_at_module m(cfg);
        (void)m.handle("ATE0", 0);
        const std::string r = all_bytes(m.handle("AT+CWJAP=\"StationLab\",\"demo-password\"", 0));
        EXPECT_EQ(r, "+CWJAP:" + std::to_string(code) + (code == 4 ? "\r\n\r\nFAIL\r\n" : "\r\n\r\nERROR\r\n"));
        EXPECT_TRUE(m.joined_ssid().empty());
    }

    esp_at_config cfg;
    cfg.ipv6 = true;
    cfg.reset_deaf_seconds = 2;
    cfg.join_seconds = 40;
    esp_at_module m(cfg);
    (void)m.handle("ATE0", 0);
    const auto rst = m.handle("AT+RST", 10);
    EXPECT_EQ(rst.front().bytes, "\r\nOK\r\n");
    EXPECT_TRUE(m.echo());  // a restart turns the echo back on
    EXPECT_TRUE(m.handle("AT", 11).empty());
    const auto join = m.handle("AT+CWJAP=\"StationLab\",\"demo-password\"", 12.5);
    ASSERT_EQ(join.size(), 2u);
    EXPECT_EQ(join[0].bytes.substr(0, 9), "AT+CWJAP=");  // the echo, password and all
    EXPECT_NEAR(join[0].not_before, 52.5, 1e-9);
    EXPECT_EQ(join[1].bytes, "WIFI GOT IPv6 LL\r\n");
    EXPECT_GT(join[1].not_before, join[0].not_before);
    const std::string sta = all_bytes(m.handle("AT+CIPSTA?", 60));
    EXPECT_EQ(sta.find("AT+CIPSTA?\r\n+CIPSTA:ip6ll:"), 0u) << sta;

    esp_at_config dead;
    dead.dead = true;
    esp_at_module d(dead);
    EXPECT_TRUE(d.handle("AT", 0).empty());
}

}  // namespace
}  // namespace station::sim
