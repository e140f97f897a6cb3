#include "sequences/filter_transmission.h"

#include <cmath>
#include <ctime>
#include <numeric>

#include "common/number_text.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

namespace {

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

double round_to(double v, int decimals) {
    const double s = std::pow(10.0, decimals);
    return std::round(v * s) / s;
}

}  // namespace

filter_transmission::filter_transmission(spectrometr_new& driver, hooks h) : d_(driver), h_(std::move(h)) {
    for (auto& r : rows_) r.assign(row_length, 0.0);
}

void filter_transmission::say_log(const std::string& s) const {
    if (h_.log) h_.log(s);
}

void filter_transmission::say_status(const std::string& s, const std::string& colour) const {
    if (h_.status) h_.status(s, colour);
}

bool filter_transmission::measure_base() {
    return toggle(run::base);
}
bool filter_transmission::measure_filter() {
    return toggle(run::filter);
}

bool filter_transmission::toggle(run r) {
    if (!d_.czy_connected.load()) return false;
    if (run_ == r) {
        stop();
        return true;
    }
    if (run_ != run::none) return false;  // the other run goes on
    if (h_.hide_lines) h_.hide_lines();
    run_ = r;
    state_ = 0;
    channel_ = d_.kanal.get() == "Channel 1" ? 1 : 2;
    if (h_.button) h_.button(r, true);
    if (r == run::base) say_status("Started Base Meauserement.", "yellow");
    return true;
}

void filter_transmission::stop() {
    if (run_ == run::none) return;
    const run r = run_;
    run_ = run::none;
    if (h_.button) h_.button(r, false);
    say_status(r == run::base ? "Ended Base Meauserement." : "Ended Filter Meauserement.", "darkgreen");
}

void filter_transmission::step() {
    if (run_ == run::none) return;
    if (!d_.czy_connected.load()) {
        const run r = run_;
        run_ = run::none;
        if (h_.button) h_.button(r, false);
        return;
    }
    if (state_ == 0) {
        readings_.clear();
        state_ = 1;
        say_status("Started Filter Meauserement.", "yellow");
        if (d_.czy_auto_time.load()) {
            if (channel_ == 1)
                d_.measure_1_auto_short();
            else
                d_.measure_2_auto_short();
        }
    } else if (state_ == 1) {
        if (readings_.size() < static_cast<std::size_t>(readings)) {
            // Only a result the driver delivered now counts as a reading.
            d_.ret = false;
            if (channel_ == 1)
                d_.measure_1_short();
            else
                d_.measure_2_short();
            if (!d_.ret.exchange(false)) return;
            std::vector<double> v;
            {
                std::lock_guard g(d_.results_mutex);
                v = channel_ == 1 ? d_.pomiar_1 : d_.pomiar_2;
            }
            if (v.size() != row_length) return;
            const auto& nm = channel_ == 1 ? d_.tablica_dlugosci_1_co_1nm : d_.tablica_dlugosci_2_co_1nm;
            if (h_.draw_reading) h_.draw_reading(nm, v);
            readings_.push_back(std::move(v));
        }
        if (readings_.size() >= static_cast<std::size_t>(readings)) state_ = 2;
    } else if (state_ == 2) {
        std::vector<double> mean(row_length, 0.0);
        for (const auto& r : readings_)
            for (std::size_t i = 0; i < row_length; ++i)
                mean[i] += r[i] / static_cast<double>(readings_.size());
        const auto& nm = channel_ == 1 ? d_.tablica_dlugosci_1_co_1nm : d_.tablica_dlugosci_2_co_1nm;
        if (run_ == run::base) {
            rows_[0] = nm;
            rows_[1] = mean;
            base_channel_ = channel_;
            say_log("\nA BASE measurement was done.");
        } else {
            rows_[2] = nm;
            rows_[3] = mean;
            filter_channel_ = channel_;
            say_log("\nA measurement with FILTER was done.");
        }
        if (h_.draw_reading) h_.draw_reading(nm, mean);
        if (h_.beep) h_.beep(beep_hz, beep_ms);
        state_ = 3;
    } else if (state_ == 3) {
        stop();
    }
}

bool filter_transmission::calculate_curve() {
    if (run_ != run::none) return false;
    if (!(sum(rows_[1]) > 0) || !(sum(rows_[3]) > 0)) return false;
    if (base_channel_ == 0 || base_channel_ != filter_channel_ || sum(rows_[0]) != sum(rows_[2]))
        return false;
    rows_[4] = rows_[0];
    for (std::size_t i = 0; i < row_length; ++i)
        rows_[5][i] = rows_[1][i] > 0 ? round_to(rows_[3][i] / rows_[1][i], 5) : 0.0;
    say_log("\nThe filter curve was determined correctly.");
    say_status("The filter curve was determined correctly.", "darkgreen");
    if (h_.draw_results) h_.draw_results();
    return true;
}

std::string filter_transmission::csv_text(std::chrono::system_clock::time_point when) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::string out = "Date:;" + std::string(date) + "\n";
    out += "Time:;" + std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min) + "\n\n";
    out +=
        "Wavelength Base [nm];Values Base[-];Wavelength 2 [nm];Values 2[-];Wavelength Filter [nm];"
        "Filter Sepctral Response[-]\n";
    for (std::size_t i = 0; i < row_length; ++i) {
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (r) out += ';';
            out += with_decimal_comma(shortest(rows_[r][i]));
        }
        out += '\n';
    }
    return out;
}

}  // namespace station
