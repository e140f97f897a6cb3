// A driver wired to in-memory links: one USB port and one TCP endpoint, each with a scripted far
// end, a port list the test edits, and a manual clock. Nothing runs on its own thread unless the
// test starts the check loop.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "link/memory_link.h"
#include "spectrometer/memory_records.h"
#include "spectrometer/protocol.h"
#include "spectrometer/spectrometr_new.h"
#include "support/manual_clock.h"
#include "support/scripted_peer.h"

namespace station::test {

inline const std::string demo_serial = "TS2D140SIM00000000000000000001";
inline const std::string demo_identification = "SPEKTROMETR TS2 D1.40 SIM";
inline const std::vector<double> demo_coefficients_2{338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};

inline std::string text_reply(char c, const std::string& text) {
    return std::string(1, c) + spectrometer::hex_le(static_cast<std::uint32_t>(text.size()), 2) + text + "\r\n";
}

// The short answer of a command that carries no data: its letter in lower case ("K..." -> "k\r\n").
inline std::string ack(std::string_view command) {
    const char c = command.empty() ? '?' : command[0];
    return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) + "\r\n";
}

// The identification a resynchronisation after a fault sends, answered.
inline std::string identification_reply() { return text_reply('i', "SPEKTROMETR TS2 D1.40 SIM"); }

// The "G" reply carrying one byte: value, two status digits, line end.
inline std::string memory_reply(std::uint8_t value) { return "g0200" + spectrometer::hex_le(value, 1) + "00\r\n"; }

class driver_fixture : public ::testing::Test {
protected:
    static constexpr const char* usb_name = "/dev/ttyACM0";
    static constexpr const char* tcp_port_name = "tcp://192.168.4.1:23";

    memory_link_ends usb = make_memory_link_pair(0.03);
    memory_link_ends tcp = make_memory_link_pair(0.03);
    scripted_peer usb_peer{usb.b};
    scripted_peer tcp_peer{tcp.b};
    std::shared_ptr<manual_clock> clock = std::make_shared<manual_clock>();

    void SetUp() override { plug_usb(true); }

    void plug_usb(bool present, const std::string& serial = demo_serial) {
        std::lock_guard l(m_);
        ports_.clear();
        ports_.push_back({"/dev/ttyS0", -1, -1, "", ""});
        if (present) ports_.push_back({usb_name, 7045, 1, serial, ""});
    }

    std::unique_ptr<spectrometr_new> make_driver() {
        spectrometr_options o;
        o.clock = clock;
        o.load_calibration = false;
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [this] {
            std::lock_guard l(m_);
            return ports_;
        };
        o.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
            ++opened_[name];
            if (name == usb_name) return usb.a;
            if (name == tcp_port_name) return tcp.a;
            throw link_error("no such port " + name);
        };
        auto d = std::make_unique<spectrometr_new>(o);
        d->wsp_kali_2 = demo_coefficients_2;
        d->apply_calibration();
        return d;
    }

    int opened(const std::string& name) const { return opened_.count(name) ? opened_.at(name) : 0; }

    // The far end's side of a USB connection up to the serial number.
    static void expect_usb_greeting(scripted_peer& p, const std::string& serial = demo_serial) {
        p.expect("\x1a");
        p.expect("|010000\r\n", "|\r\n");
        p.expect("I\n", text_reply('i', demo_identification));
        p.expect("N\n", text_reply('n', serial));
    }

    static void expect_offsets_and_channel_b(scripted_peer& p) {
        p.expect("O0300010000\n", "o\r\n");
        p.expect("O0300000000\n", "o\r\n");
        p.expect("K010002\n", "k\r\n");
    }

    // The first-connection initialisation over USB, with `memory` as the channel-2 coefficients
    // the instrument holds.
    static void expect_first_connection(scripted_peer& p, const std::vector<double>& memory) {
        expect_offsets_and_channel_b(p);
        p.expect("T0300100d03\n", "t\r\n");
        p.expect("T0300100d03\n", "t\r\n");
        p.expect("X0000\n", "x0300100d03\r\n");
        const auto writes = spectrometer::record_writes(spectrometer::ADDRES_START_EPROOM_WSP2, memory);
        for (const auto& [address, byte] : writes) p.expect(spectrometer::encode_memory_read(address), memory_reply(byte));
    }

private:
    std::mutex m_;
    std::vector<port_info> ports_;
    std::map<std::string, int> opened_;
};

}  // namespace station::test
