// Stability over time: a reading of the source at a fixed step for a set duration, through the
// point reader on its worker thread, stepped once per tick on the window thread.
//
// States: 0 start (clear, t0); 0.5 wait 0.5 s after a lost connection came back; 1 start a
// reading; 2 wait for it (abandoned after 15 s, a new one started; a failed reading, E = -1,
// starts a new one at once); 3 wait for the next step (counted from the end of the last reading)
// or the end: the run ends once a reading has started at or after the duration; 100 end. While the spectrometer
// is not connected the pending reading is cancelled and the sequence waits in 0.5.
//
// The sequence reaches the instrument through stability_reader, so that it can run against the
// point reader on the simulator or against a scripted source on a manual clock.
//
// Threads: window thread only (the reading itself runs on the reader's worker).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "sequences/point_reader.h"

namespace station {

class spectrometr_new;

// One reading as the source hands it over.
struct stability_reading {
    bool ok = false;  // false: failed (E = -1)
    double E = -1, x = 0, y = 0;
    long CCT = 0;
    std::vector<double> wavelengths, values;
};

class stability_reader {
public:
    virtual ~stability_reader() = default;
    virtual bool connected() const = 0;
    // Channel-2 integration time (us), handed to each start as the last time.
    virtual double last_time() const = 0;
    virtual void set_averaging(int N) = 0;
    // Starts one reading on a worker; false when nothing was started.
    virtual bool start(double last_time, bool czy_tab) = 0;
    // The finished reading, once.
    virtual bool take(stability_reading& out) = 0;
    // Gives the running reading up (its late result is dropped) and joins its worker for at most 1 s.
    virtual void cancel() = 0;
};

// The point reader on the driver.
class point_stability_reader final : public stability_reader {
public:
    point_stability_reader(spectrometr_new& driver, lid_point_reader& reader, std::shared_ptr<station::clock> clock);
    bool connected() const override;
    double last_time() const override;
    void set_averaging(int N) override { reader_.N_do_usredniana = N; }
    bool start(double last_time, bool czy_tab) override;
    bool take(stability_reading& out) override;
    void cancel() override;

private:
    spectrometr_new& drv_;
    lid_point_reader& reader_;
    std::shared_ptr<station::clock> clock_;
};

// The quantity drawn: column of the series and its colour / axis label.
enum class stability_quantity { E = 1, x = 2, y = 3, CCT = 4 };
std::optional<stability_quantity> stability_quantity_from_text(std::string_view text);  // "E" ...
std::string_view stability_quantity_text(stability_quantity q);
std::string_view stability_quantity_colour(stability_quantity q);  // yellow, red, blue, green
std::string_view stability_axis_label(stability_quantity q);

struct stability_row {
    double t_min = 0;  // 3 decimals
    double E = 0;      // 3 decimals
    double x = 0, y = 0;  // 4 decimals
    long CCT = 0;
    double value(stability_quantity q) const;
};

// max, min, max - min and the mean of the last five values (of all with five or fewer), the last
// two rounded to 4 decimals; all 0 with one row or none.
struct stability_stats {
    double max = 0, min = 0, delta = 0, mean = 0;
};
stability_stats stability_statistics(const std::vector<stability_row>& rows, stability_quantity q);

// The entries: a number >= 0 (step, duration), a whole number >= 1 (averaging); nothing when the
// text is refused (the caller puts the current value back).
std::optional<double> parse_stability_minutes(std::string_view text);
std::optional<int> parse_stability_averaging(std::string_view text);

// "\nTime : {m} min {s} s   ///  Measured Value : {E} lx"
std::string stability_time_text(double elapsed_s, double E);
// The CSV: UTF-8, ';', the header record, rows with decimal points in their shortest form.
std::string stability_csv_text(const std::vector<stability_row>& rows);

class stability_sequence {
public:
    static constexpr double abandon_s = 15.0;
    static constexpr double reconnect_wait_s = 0.5;

    struct hooks {
        std::function<void(const std::string&)> log;                         // the information box
        std::function<void(const std::string&, const std::string&)> status;  // text, colour
        std::function<void()> show_plot;
        std::function<void()> clear_plot;
        // A row was appended (the view draws it and refreshes the statistics).
        std::function<void(const stability_row&)> row_added;
        // The reading's spectrum, for the main plot.
        std::function<void(const stability_reading&)> show_spectrum;
        // The START/STOP button: running or not.
        std::function<void(bool running)> button;
    };

    stability_sequence(stability_reader& reader, std::shared_ptr<station::clock> clock, hooks h);

    // Settings, read at each start (step and duration at every tick).
    double step_t_stability = 0.5;
    double duration_t_stability = 10;
    int N_average_stability = 1;

    // "START"/"STOP".
    void do_stability_custom();
    void start();
    void stop();
    bool running() const { return running_; }
    // One tick.
    void step();

    double state() const { return state_; }
    const std::vector<stability_row>& tablica_stability() const { return rows_; }
    // Readings started (for checks: one per accepted row plus the retried ones).
    long readings_started() const { return started_; }

private:
    void start_reading(bool czy_tab);
    void say_log(const std::string& s) const;
    void say_status(const std::string& s, const std::string& colour) const;

    stability_reader& reader_;
    std::shared_ptr<station::clock> clock_;
    hooks h_;
    bool running_ = false;
    double state_ = 0;
    double t0_ = 0;
    double reading_started_ = 0;
    double last_reading_ = 0;
    double reconnected_at_ = -1;
    bool pending_ = false;
    long started_ = 0;
    std::vector<stability_row> rows_;
};

}  // namespace station
