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
