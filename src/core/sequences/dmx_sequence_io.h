// What the moving-head sequences share with the DMX panel, and the small interfaces through which
// they see the head, the spectrometer and the panel. The GUI, the command line and the tests
// provide them; the sequences hold no Qt and never sleep (pauses and settle times are states).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fernet.h"
#include "files/container.h"

namespace station {

// Settings and results the panel and both sequences read and write.
struct dmx_shared_state {
    // Results of the last calibration (or of a selected database record).
    double calibrated_PAN = 540, calibrated_TILT = 228;
    double step_t = 1;         // settle time found by a speed calibration since start-up
    double step_t_cal = 1;     // settle time of the last calibration or record
    double step_t_custom = 0.01;
    double custom_PAN = 540, custom_TILT = 228;
    int average_custom = 1;

    // Sources of the "Measurements" frame.
    std::string pan_source = "From Calibration", tilt_source = "From Calibration";
    std::string step_source = "From Custom", average_source = "From Custom";
    bool check_stability = false;    // czy_stability_dmx
    bool measure_out_spot = false;   // czy_measure_out_spot
    bool custom_picked_by_hand = false;  // the mode list set to "Custom" by hand since start-up

    std::string R_text = "2.5", C_text = "90", y_text = "1";  // the entries as typed
    std::string mode_list_text = "Custom";
    std::string tryb_pomiaru = "custom";
    std::string tryb_kalibracji = "center";

    // Log tables of the last calibration, written into the next measurement's CSV.
    std::vector<std::vector<std::string>> csv_kalibracja, csv_kal_szybkosci;

    std::filesystem::path save_folder;  // root of the result folders ("Tarvik" is below it)
    double zmiana_stanu = 0;            // state of the running sequence
};

// The moving head through the DMX driver. Positions are the 16-bit values of the frame.
class dmx_head_port {
public:
    virtual ~dmx_head_port() = default;
    virtual bool connected() const = 0;
    // Whether the chosen mode drives both a pan and a tilt channel.
    virtual bool has_pan_tilt() const { return true; }
    virtual std::uint64_t frames_sent() const = 0;
    virtual std::uint16_t frame_pan() const = 0;
    virtual std::uint16_t frame_tilt() const = 0;
    // Writes both axes (coarse and fine); false when the driver refused the values.
    virtual bool move(std::uint16_t pan, std::uint16_t tilt) = 0;
    virtual std::pair<std::uint16_t, std::uint16_t> start_position() const = 0;
    virtual void set_start_position(std::uint16_t pan, std::uint16_t tilt) = 0;
    virtual double profile_pan_range() const = 0;
    virtual double profile_tilt_range() const = 0;
    virtual std::string fixture_name() const = 0;
    virtual std::string mode_name() const = 0;
    virtual std::string profile_path() const = 0;
    // (channel name, slot value) of the fixture's slots.
    virtual std::vector<std::pair<std::string, int>> slot_rows() const = 0;
};

// One reading of the spectrometer at the current position.
struct dmx_reading {
    double E = -1;  // lx (the Y of the reading); < 0 for a failed reading
    double X = 0, Z = 0;
    long CCT = 0;
    files::info_list info;
    std::vector<double> wavelengths, values;
};

// The background point reading and the direct spectrometer calls of the stability check.
class dmx_reader_port {
public:
    virtual ~dmx_reader_port() = default;
    virtual bool connected() const = 0;
    // Starts one reading with `average` spectra; returns at once. False when nothing started.
    virtual bool request(int average) = 0;
    // The finished reading, once; nullopt while it runs.
    virtual std::optional<dmx_reading> poll() = 0;
    // Drops the running reading (its late result is never taken) and joins it for up to 1 s.
    virtual void cancel() = 0;
    virtual void reconnect() = 0;
    // Channel 2: one auto-time measurement with the time limit, us.
    virtual void auto_time(long limit_us) = 0;
    virtual double integration_time_us() const = 0;
    // Stability check: one auto-time measurement (its time, us); setting the time; one
    // calibrated fixed-time spectrum over 380-780 nm at 1 nm; Y of such a spectrum.
    virtual long stability_auto_time() = 0;
    virtual void set_integration_time(long us) = 0;
    virtual std::vector<double> stability_spectrum() = 0;
    virtual double y_of(const std::vector<double>& values_380_780) const = 0;
};

// The panel side: every hook may be empty.
struct dmx_panel_hooks {
    std::function<void(const std::string&)> message;                    // the message box
    std::function<void(const std::string&, int style)> info;            // side log: 1 "### ", 2 "/// ", 3 "*** "
    std::function<void(const std::string&, const std::string&)> status;  // text, colour
    std::function<void(const std::string&)> information_window;
    std::function<void()> clear_plots;
    // A new plane's curves: label ("" for none), colour.
    std::function<void(const std::string& label, const std::string& colour)> new_line;
    std::function<void(double gamma, double intensity)> plot_point;
    std::function<void(const std::string& flux, const std::string& beam, const std::string& field)> flux_labels;
    std::function<void(bool running)> lock_controls;
    std::function<void(const std::string& colour)> start_button;
    std::function<void()> refresh_entries;
    std::function<void()> show_view;
    std::function<void(const std::filesystem::path&)> open_viewer;
};

// Time of day for folder and file names.
struct dmx_wall_time {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

}  // namespace station
