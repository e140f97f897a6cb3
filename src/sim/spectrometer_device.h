// The simulated spectrometer's command interpreter and state, shared by every transport that
// reaches it (USB pseudo-terminal, TCP through the Wi-Fi module, in-memory link). It takes whole
// command lines (a connection splits the byte stream, see spectrometer_connection.h) and returns
// the replies in the instrument's grammar:
//
//   "I"        -> "i" + length + identification text          "N" -> "n" + length + serial number
//   "K01000c"  -> "k0100" + "0c"   (c: 0 none, 1 A, 2 B, 3 both)
//   "O0300" + channel + 16-bit offset -> "o0300" + the same argument digits
//   "T0300" + 24-bit v -> "t0300" + v     (integration time t = v * 0.2 + 9.6 us)
//   "X0000"    -> "x0300" + v
//   "M"        -> "m0000"  (starts an acquisition of the selected channels)
//   "R010008"  -> "r0200" + "08" + status ("80" once integration time has passed since "M")
//   "Q01000c"  -> "q4202" + channel + status + 288 samples (sample = count - 32768, 16-bit LE)
//   "G0200" + address -> "g0400" + address + value + status ("00", or "01" outside the memory)
//   "H0300" + address + value -> "h0400" + address + value + status
//   "|01000m"  -> "|0100" + "0m"   (Wi-Fi mode off / on)
//   "["        -> (no reply) opens the pass-through to the Wi-Fi module; the byte 0x1A closes it
//   anything else -> "e0100" + code: "01" unknown command, "02" bad arguments, "03" line too long
//
// Every reply ends in "\r\n"; lengths are 4 hex digits little-endian, digits lower-case. A frame
// read before the integration time has passed is answered once it has (the reply's not_before).
//
// Any thread may call any member; one mutex guards the state, the model and the memory. The
// illuminance-factor hook runs under that mutex.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "sim/spectrometer_demo.h"
#include "sim/spectrometer_esp_at.h"
#include "sim/spectrometer_faults.h"
#include "sim/spectrometer_memory.h"
#include "sim/spectrometer_model.h"
#include "sim/spectrometer_reply.h"

namespace station::sim {

// Error codes of the "e" reply.
inline constexpr std::uint8_t error_unknown_command = 0x01;
inline constexpr std::uint8_t error_bad_arguments = 0x02;
inline constexpr std::uint8_t error_line_too_long = 0x03;

// The instrument's integration-time register: v = floor((t - 9.6) / 0.2), and the time a value
// stands for, v * 0.2 + 9.6 us.
std::uint32_t time_value_for_us(double t_us);
double time_us_for_value(std::uint32_t v);

struct spectrometer_device_config {
    std::string serial_number{demo::serial_number};
    std::string identification{demo::identification};
    // Sent instead of the identification while the foreign_identification fault is on.
    std::string foreign_identification = "OPTOMETR TS2 D1.40 SIM";
    std::uint64_t seed = 1;        // noise and garbage
    double power_on_time_us = 200;  // integration time after power-on
    // Replies leave at the pace of a 460800-baud 8N1 line unless fast.
    bool fast = false;
    double bytes_per_second = 46080.0;
    // Wi-Fi mode at power-on. While it is off the TCP transport does not listen (when
    // tcp_needs_wifi_mode). After "Wi-Fi mode on" the USB cable must go within wifi_usb_grace
    // seconds, else the instrument turns Wi-Fi off again and stays on USB (<= 0: never).
    bool wifi_mode = true;
    bool tcp_needs_wifi_mode = true;
    double wifi_usb_grace = 6.0;
    esp_at_config wifi_module;
    // The memory at power-on; the demo records when not given.
    std::optional<spectrometer_memory> memory;
    // Time for integration, pacing and delays; the process-wide clock when null.
    std::shared_ptr<station::clock> clock;
};

class spectrometer_device {
public:
    explicit spectrometer_device(spectrometer_device_config config = {});

    station::clock& clock() const { return *clock_; }
    spectrometer_switchboard& faults() { return faults_; }
    const spectrometer_device_config& config() const { return config_; }

    // --- The wire (connections call these) ------------------------------------------------------
    // One command line without its terminator ("\n", or "\r\n" with the CR removed).
    std::vector<spectrometer_reply> execute(std::string_view line);
    // The byte 0x1A: closes the pass-through to the Wi-Fi module.
    void ctrl_z();
    bool bridge_open() const;
    // One line for the Wi-Fi module while the pass-through is open.
    std::vector<spectrometer_reply> bridge_line(std::string_view line);
    // Error reply for a connection that had to throw a line away.
    static spectrometer_reply error_reply(std::uint8_t code);

    // --- Pacing -------------------------------------------------------------------------------------
    bool fast() const;
    void set_fast(bool fast);
    double bytes_per_second() const { return config_.bytes_per_second; }

    // --- Links --------------------------------------------------------------------------------------
    // Transports that stand for the USB cable report when one comes (true) or goes (false); the
    // cable counts as plugged while any of them is there.
    void set_usb_present(bool present);
    // Whether the Wi-Fi module accepts TCP connections now.
    bool tcp_reachable();

    // --- The light and the sensor -------------------------------------------------------------------
    void set_illuminance(double lx);
    double illuminance() const;
    // A relative spectral shape, scaled to the set illuminance.
    void set_spectrum(std::function<double(double)> relative);
    // Multiplies the irradiance at every acquisition (goniometer, moving head); null = 1.
    void set_illuminance_factor(std::function<double()> factor);
    // The factor as a mean over each exposure (seconds), used instead while set.
    void set_exposure_factor(std::function<double(double)> factor);
    void set_noise_sigma(double sigma);
    // What the sensor receives now at `nm`: the source's spectral irradiance (W m^-2 nm^-1) times
    // the illuminance factor. The reference for checking processed spectra.
    double spectral_irradiance(double nm) const;
    // Runs f(model) under the lock, for anything the setters above do not cover.
    template <class F>
    auto with_model(F&& f) {
        std::lock_guard l(m_);
        return f(model_);
    }
    template <class F>
    auto with_memory(F&& f) {
        std::lock_guard l(m_);
        return f(memory_);
    }

    // --- What the instrument holds (for tests and the control interface) ---------------------------
    struct state {
        int channel_mask = 2;            // bit 0 detector A, bit 1 detector B
        std::uint32_t time_value = 0;    // the "T" register
        double integration_time_us = 0;  // what that register stands for
        std::array<std::uint16_t, 2> offsets{};
        bool wifi_mode = false;
        bool bridge_open = false;
        bool usb_present = false;
        long triggers = 0;
        bool frame_ready = true;
    };
    state snapshot();
    // The last acquired frame of a channel (0 = A, 1 = B); zero counts before the first trigger.
    spectrometer_counts frame(int channel) const;
    // Which trigger ("M", counted from 1) acquired a frame with exactly these counts, among the
    // last frame_stamp_history frames of the channel; nothing for counts no recent trigger made.
    // The wire format stays the instrument's: tests compare what a driver handed out with this.
    std::optional<long> trigger_of(int channel, const std::vector<double>& counts) const;
    static constexpr std::size_t frame_stamp_history = 2048;
    // The Wi-Fi module (under the lock).
    template <class F>
    auto with_wifi_module(F&& f) {
        std::lock_guard l(m_);
        return f(esp_);
    }

private:
    std::vector<spectrometer_reply> execute_locked(char command, const std::vector<std::uint8_t>& args, double now);
    std::string frame_reply_locked(int channel, bool wrong_length) const;
    void update_wifi_locked(double now);
    bool ready_locked(double now) const { return now >= ready_at_; }

    spectrometer_device_config config_;
    std::shared_ptr<station::clock> clock_;
    spectrometer_switchboard faults_;

    mutable std::mutex m_;
    spectrometer_model model_;
    spectrometer_memory memory_;
    esp_at_module esp_;
    bool fast_;
    int channel_mask_ = 2;
    std::uint32_t time_value_;
    std::array<std::uint16_t, 2> offsets_{};
    std::array<spectrometer_counts, 2> frames_{};
    struct stamped_frame {
        long trigger;
        spectrometer_counts counts;
    };
    std::array<std::deque<stamped_frame>, 2> stamps_;
    double ready_at_ = 0.0;
    long triggers_ = 0;
    bool wifi_mode_;
    bool wifi_grace_pending_ = false;
    double wifi_on_at_ = 0.0;
    int usb_links_ = 0;
    bool bridge_ = false;
};

}  // namespace station::sim
