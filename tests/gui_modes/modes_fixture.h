// A station installation (the demo data tree) in a temporary folder and a main window built on it,
// whose driver talks to the simulated instrument over an in-memory link in the same process. One
// scaled clock runs the driver, the simulator and the measurement time-outs faster than real time;
// the window's own timers (tick, 30 ms poll) run in real time. File dialogs and the beep go through
// the component's seams.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/paths.h"
#include "gui/app/app.h"
#include "gui/modes/measurement_modes.h"
#include "link/memory_link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "support/temp_dir.h"

namespace station::gui {
class results_table;
class cri_table;
class parameter_table;
}  // namespace station::gui

namespace station::test {

class modes_test : public ::testing::Test {
protected:
    // Fast enough for short tests, slow enough that a 25 s time-out still leaves a loaded 2-core
    // machine over a second of real time.
    static constexpr double speedup = 20.0;

    void SetUp() override;
    void TearDown() override;

    // Clicks a button of the window by object name (found anywhere in the window).
    void click(const QString& object_name);
    // Processes events until `done` holds or `ms` milliseconds of real time passed.
    static bool wait_until(const std::function<bool()>& done, int ms = 20000);  // generous: a loaded 2-core machine
    // Runs the measurement of `button` ("single_measure_button", "multiple_measure_button") and
    // waits for its end.
    spectral_measurement::outcome measure(const QString& button, int ms = 10000);

    // The status line without its time stamp, and its colour's hex value.
    std::string status() const;
    bool status_in(const char* colour) const;
    std::string app_log() const;
    // Curve `index` of the spectrum plot as (wavelengths, values).
    std::pair<std::vector<double>, std::vector<double>> curve(int index = 0) const;
    std::string result_entry(const std::string& key) const;
    double result_number(const std::string& key) const;

    gui::results_table* results() const;
    gui::cri_table* cri() const;
    gui::parameter_table* parameters() const;

    temp_dir tmp{"station_modes"};
    app_paths paths;
    std::shared_ptr<station::clock> clock = std::make_shared<scaled_clock>(speedup);
    memory_link_ends ends = make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<gui::App> app;
    gui::measurement_modes* modes = nullptr;

    // The file the next dialog returns (empty: cancelled), and what the dialogs were asked.
    std::filesystem::path next_file;
    std::vector<gui::file_request> asked;
    int beeps = 0;
    int last_beep_hz = 0, last_beep_ms = 0;
};

}  // namespace station::test
