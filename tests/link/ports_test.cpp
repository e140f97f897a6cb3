// Port listing: the USB identity rule, the published virtual-ports file and port names.
#include "link/ports.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "link/serial_link.h"
#include "link/socket_io.h"
#include "support/temp_dir.h"

namespace station {
namespace {

TEST(ports, the_spectrometer_is_vid_7045_pid_1_with_a_30_character_serial) {
    const std::string s30 = "TS2D140SIM00000000000000000001";
    struct row {
        port_info p;
        bool expected;
    } rows[] = {
        {{"/dev/ttyACM0", 7045, 1, s30, ""}, true},
        {{"/dev/ttyACM0", 7045, 1, s30.substr(1), ""}, false},  // 29 characters
        {{"/dev/ttyACM0", 7045, 1, s30 + "X", ""}, false},      // 31 characters
        {{"/dev/ttyACM0", 7045, 1, "", ""}, false},
        {{"/dev/ttyACM0", 7045, 2, s30, ""}, false},
        {{"/dev/ttyACM0", 0x1B86, 1, s30, ""}, false},
        {{"/dev/ttyS0", -1, -1, "", ""}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_spectrometer_port(r.p), r.expected) << r.p.vid << ":" << r.p.pid << " '" << r.p.serial << "'";
    }
}

TEST(ports, virtual_ports_file_is_read_and_bad_files_add_nothing) {
    test::temp_dir dir("ports");
    test::write_text(dir / "ports.json", R"({"ports": [
        {"name": "/dev/pts/7", "vid": 7045, "pid": 1, "serial": "TS2D140SIM00000000000000000001", "device": "spectrometer"},
        {"name": "/dev/pts/8", "vid": 4292, "pid": 60000, "serial": "G1", "device": "goniometer"},
        {"vid": 1}, 17],
      "tcp": [{"device": "spectrometer", "host": "127.0.0.1", "port": 40123}, {"host": "x"}]})");
    const auto v = read_virtual_ports(dir / "ports.json");
    ASSERT_EQ(v.ports.size(), 2u);
    EXPECT_EQ(v.ports[0].name, "/dev/pts/7");
    EXPECT_EQ(v.ports[0].vid, 7045);
    EXPECT_EQ(v.ports[0].pid, 1);
    EXPECT_EQ(v.ports[0].serial, "TS2D140SIM00000000000000000001");
    EXPECT_EQ(v.ports[0].device, "spectrometer");
    EXPECT_TRUE(is_spectrometer_port(v.ports[0]));
    EXPECT_FALSE(is_spectrometer_port(v.ports[1]));
    ASSERT_EQ(v.tcp.size(), 1u);
    EXPECT_EQ(v.tcp[0].host, "127.0.0.1");
    EXPECT_EQ(v.tcp[0].port, 40123);

    for (const char* bad : {"", "{\"ports\": [", "[1,2]", "{\"ports\": {\"name\": 3}}"}) {
        test::write_text(dir / "bad.json", bad);
        const auto b = read_virtual_ports(dir / "bad.json");
        EXPECT_TRUE(b.ports.empty() && b.tcp.empty()) << bad;
    }
    EXPECT_TRUE(read_virtual_ports(dir / "missing.json").ports.empty());
}

TEST(ports, list_ports_adds_the_published_ports) {
    test::temp_dir dir("ports");
    test::write_text(dir / "ports.json",
                     R"({"ports": [{"name": "/dev/pts/99", "vid": 7045, "pid": 1, "serial": "S", "device": "spectrometer"}]})");
    ::setenv(virtual_ports_env, (dir / "ports.json").c_str(), 1);
    const auto all = list_ports();
    ::unsetenv(virtual_ports_env);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "/dev/pts/99");
    EXPECT_EQ(list_ports().size(), all.size() - 1);
}

TEST(ports, port_names_choose_the_transport) {
    EXPECT_EQ(parse_tcp_name("tcp://127.0.0.1:23"), (std::pair<std::string, int>{"127.0.0.1", 23}));
    EXPECT_EQ(parse_tcp_name(tcp_name("192.168.4.1", 40123)), (std::pair<std::string, int>{"192.168.4.1", 40123}));
    EXPECT_EQ(tcp_name("::1", 23), "tcp://[::1]:23");
    EXPECT_EQ(parse_tcp_name(tcp_name("::1", 40123)), (std::pair<std::string, int>{"::1", 40123}));
    EXPECT_EQ(parse_tcp_name("tcp://fe80::2:23"), (std::pair<std::string, int>{"fe80::2", 23}));
    for (const char* bad : {"/dev/ttyACM0", "tcp://", "tcp://host", "tcp://:23", "tcp://h:0", "tcp://h:65536", "tcp://h:2x",
                            "tcp://[]:23", "tcp://[::1:23"}) {
        EXPECT_FALSE(parse_tcp_name(bad)) << bad;
    }
    EXPECT_NE(dynamic_cast<SocketIO*>(make_link("tcp://127.0.0.1:23").get()), nullptr);
    auto serial = make_link("/dev/ttyACM0");
    ASSERT_NE(dynamic_cast<serial_link*>(serial.get()), nullptr);
    EXPECT_FALSE(serial->is_open());
    EXPECT_THROW(make_link("tcp://nohost"), link_error);
    EXPECT_THROW(open_link("/nonexistent/ttyUSB0"), link_error);
}

}  // namespace
}  // namespace station
