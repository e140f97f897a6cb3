// The DMX fixture driver: the USB DMX interface, the 513-element frame and the sender thread that
// repeats it (break, mark-after-break, start code and 512 slots, 50 ms pause), the fixture profile
// of the chosen GDTF mode, and the calibrated-fixture database.
//
// Threads: the window thread calls everything; the sender thread (started by
// start_contionus_send_frame) only snapshots the frame and, after a failure, closes and reopens
// the port. Frame writes and the sender's snapshot take one lock, so a move of pan and tilt, and a
// profile or mode change (built aside and swapped in), is seen whole or not at all. The profile
// fields (head_name, csv_*, zakres_*, nr_*, start_*) belong to the window thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "dmx/calibration_db.h"
#include "dmx/gdtf.h"
#include "link/ports.h"

namespace station {

inline constexpr int dmx_interface_vid = 1027;       // 0x0403
inline constexpr int dmx_interface_pid = 24577;      // 0x6001: break by the line's break condition
inline constexpr int dmx_interface_pid_byte = 24597; // 0x6015: break by a 0x00 byte at 57600 baud
inline constexpr int dmx_frame_size = 513;
inline constexpr int dmx_default_speed = 250000;
inline constexpr int dmx_byte_break_baud = 57600;

using dmx_frame = std::array<int, dmx_frame_size>;

struct glowa_options {
    // The calibrated-fixture file (the window passes the per-user "calibrated_fixtures.json").
    std::filesystem::path db_file = "calibration_db.json";
    // Ports to look at (list_ports when null) and how one is opened at a baud rate, 8N2, read
    // time-out 0 (a serial port when null).
    port_lister list_ports;
    std::function<std::shared_ptr<link>(const std::string& name, int baud)> open_port;
    // Break, mark-after-break, the pause after a frame and the reconnect wait (steady when null).
    std::shared_ptr<station::clock> clock;
};

class ruchoma_glowa {
public:
    explicit ruchoma_glowa(glowa_options options = {});
    ~ruchoma_glowa();
    ruchoma_glowa(const ruchoma_glowa&) = delete;
    ruchoma_glowa& operator=(const ruchoma_glowa&) = delete;

    std::atomic<bool> czy_connected{false};
    std::atomic<bool> czy_kamami{false};
    int speed = dmx_default_speed;
    int dmx_start = 1;
    int nr_mode = 1;
    double zakres_Pan = 0;
    double zakres_Tilt = 0;
    int nr_pan1 = 1, nr_pan2 = 2, nr_tilt1 = 3, nr_tilt2 = 4;
    int start_pan1 = 0, start_pan2 = 0, start_tilt1 = 0, start_tilt2 = 0;
    std::string head_name;
    std::vector<std::string> csv_modes;
    std::vector<std::string> csv_kanaly;  // one name per slot of break 1 by offset ("" for a gap)
    std::vector<std::vector<std::string>> csv_glowa;
    int pan_kalmin = 0, pan_kalmax = 0;
    std::string sciezka;
    std::atomic<bool> capture{false};
    CalibrationDB db;

    // Channels of the chosen mode that sit in other DMX breaks: "2.1 Main_XYZ_X", not sent.
    std::vector<std::string> unsent_channels;

    // Opens the first listed DMX interface that opens; whether one did.
    bool connect_glowa();
    void disconnect();
    void send_break();
    dmx_frame get_frame() const;
    // One frame on the wire; false (port left as it is) when the link failed.
    bool send_frame();
    // Body of the sender thread.
    void continous_send_frame(std::stop_token stop);
    // Starts the sender (one only: does nothing while one runs).
    void start_contionus_send_frame();
    // Clears `capture`, joins the sender (at most one more frame) and closes the port.
    void stop_contionus_send_frame();
    bool sender_running() const { return sender_.joinable(); }

    // Reads the profile's name and modes; on an error nothing changes and the message is returned.
    std::optional<std::string> read_gdtf_mode(const std::string& path);
    // Rebuilds the frame and the slot lists for `nr_mode` at `dmx_start` from the loaded profile.
    void read_gdtf_channel();

    bool add_calibrated_fixture(const std::string& filename, const std::string& fixture_name,
                                const CalibrationDB::date_time& when, double pan_range = 540, double tilt_range = 230,
                                double step_t = 1);
    std::vector<CalibrationDB::record> find_calibrated_fixture(const std::string& name) const;
    std::vector<CalibrationDB::record>& get_all_calibrated_fixtures();

    // The move rule: a 16-bit target rounded to the nearest integer, coarse/fine in 0-255 each.
    // Whether the move was made (a mode without the axis, or a non-finite target: not made).
    bool set_pan(double position);
    bool set_tilt(double position);
    // Both axes under one lock: both written or neither.
    bool set_pan_tilt(double pan, double tilt);
    // Writes one slot (1-512) with a value 0-255; false otherwise.
    bool set_slot(int index, int value);
    int slot(int index) const;
    bool has_pan() const { return pan_ok_; }
    bool has_tilt() const { return tilt_ok_; }
    // Whether the axis of the chosen mode has a fine slot (an 8-bit axis has none).
    bool has_pan_fine() const { return pan_ok_ && pan_.fine > 0; }
    bool has_tilt_fine() const { return tilt_ok_ && tilt_.fine > 0; }

    std::uint64_t frames_sent() const { return frames_sent_.load(); }
    const gdtf_fixture* profile() const { return profile_ ? &*profile_ : nullptr; }
    station::clock& clock() { return *clock_; }

private:
    struct axis_slots {
        int coarse = 0;
        int fine = 0;  // 0: none
    };
    static std::optional<std::pair<int, int>> split(double position);
    bool write_axis(dmx_frame& f, const axis_slots& a, const std::pair<int, int>& v) const;
    std::shared_ptr<link> port() const;
    // Opens the first listed interface that opens, leaving czy_connected to the caller.
    bool open_interface();

    glowa_options options_;
    std::shared_ptr<station::clock> clock_;
    mutable std::mutex frame_m_;
    dmx_frame frame_{};
    mutable std::mutex port_m_;
    std::shared_ptr<link> link_;
    std::atomic<std::uint64_t> frames_sent_{0};
    std::jthread sender_;
    std::optional<gdtf_fixture> profile_;
    bool pan_ok_ = false, tilt_ok_ = false;
    axis_slots pan_, tilt_;
};

}  // namespace station
