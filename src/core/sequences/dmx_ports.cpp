#include "sequences/dmx_ports.h"

#include <cmath>

#include "spectrometer/spectrometr_new.h"

namespace station {

bool glowa_head_port::connected() const { return g_.czy_connected.load(); }

std::uint16_t glowa_head_port::frame_pan() const {
    const int fine = g_.has_pan_fine() ? g_.slot(g_.nr_pan2) : 0;
    return static_cast<std::uint16_t>(std::max(0, g_.slot(g_.nr_pan1)) * 256 + std::max(0, fine));
}

std::uint16_t glowa_head_port::frame_tilt() const {
    const int fine = g_.has_tilt_fine() ? g_.slot(g_.nr_tilt2) : 0;
    return static_cast<std::uint16_t>(std::max(0, g_.slot(g_.nr_tilt1)) * 256 + std::max(0, fine));
}

bool glowa_head_port::move(std::uint16_t pan, std::uint16_t tilt) { return g_.set_pan_tilt(pan, tilt); }

std::pair<std::uint16_t, std::uint16_t> glowa_head_port::start_position() const {
    return {static_cast<std::uint16_t>(g_.start_pan1 * 256 + g_.start_pan2),
            static_cast<std::uint16_t>(g_.start_tilt1 * 256 + g_.start_tilt2)};
}

void glowa_head_port::set_start_position(std::uint16_t pan, std::uint16_t tilt) {
    g_.start_pan1 = pan >> 8;
    g_.start_pan2 = pan & 0xff;
    g_.start_tilt1 = tilt >> 8;
    g_.start_tilt2 = tilt & 0xff;
}

std::string glowa_head_port::fixture_name() const { return g_.profile() ? g_.profile()->name : g_.head_name; }

std::string glowa_head_port::mode_name() const {
    const auto* p = g_.profile();
    if (!p || g_.nr_mode < 1 || g_.nr_mode > static_cast<int>(p->modes.size())) return {};
    return p->modes[static_cast<std::size_t>(g_.nr_mode - 1)].name;
}

std::vector<std::pair<std::string, int>> glowa_head_port::slot_rows() const {
    std::vector<std::pair<std::string, int>> rows;
    for (std::size_t i = 0; i < g_.csv_kanaly.size(); ++i) {
        if (g_.csv_kanaly[i].empty()) continue;
        rows.push_back({g_.csv_kanaly[i], g_.slot(static_cast<int>(i) + g_.dmx_start)});
    }
    return rows;
}

point_reader_port::point_reader_port(spectrometr_new& driver, std::shared_ptr<station::clock> clock)
    : d_(driver), reader_(driver, std::move(clock)) {}

bool point_reader_port::connected() const { return d_.czy_connected.load(); }

bool point_reader_port::request(int average) {
    reader_.reap();
    reader_.N_do_usredniana = std::max(1, average);
    return reader_.start_do_measure_spectrometr_for_bryla(0, false);
}

std::optional<dmx_reading> point_reader_port::poll() {
    lid_point p;
    if (!reader_.take_result(p)) return std::nullopt;
    dmx_reading r;
    r.E = p.ok ? p.Y : -1;
    r.X = p.X;
    r.Z = p.Z;
    r.CCT = p.CCT;
    r.info = std::move(p.info);
    r.wavelengths = std::move(p.wavelengths);
    r.values = std::move(p.values);
    return r;
}

void point_reader_port::cancel() {
    reader_.cancel();
    reader_.reap();
}

void point_reader_port::reconnect() {
    cancel();
    d_.disconnect();
    d_.connect();
}

void point_reader_port::auto_time(long limit_us) {
    if (!d_.czy_connected) return;
    d_.measure_2_short_mulitiple_LID(1, limit_us);
    d_.ret = false;
    d_.ret_mulitple = false;
}

double point_reader_port::integration_time_us() const { return static_cast<double>(d_.time_2.load()); }

long point_reader_port::stability_auto_time() {
    auto_time(1000000);
    return d_.time_2.load();
}

void point_reader_port::set_integration_time(long us) { d_.change_TIME_2(us); }

std::vector<double> point_reader_port::stability_spectrum() {
    if (!d_.czy_connected) return {};
    d_.measure_2_short();
    std::vector<double> wl, val, out;
    {
        std::lock_guard lock(d_.results_mutex);
        wl = d_.tablica_dlugosci_2_co_1nm;
        val = d_.pomiar_2;
    }
    for (std::size_t i = 0; i < wl.size() && i < val.size(); ++i)
        if (wl[i] >= 380 && wl[i] <= 780) out.push_back(val[i]);
    return out;
}

double point_reader_port::y_of(const std::vector<double>& values) const {
    std::vector<double> wl;
    for (std::size_t i = 0; i < values.size(); ++i) wl.push_back(380.0 + static_cast<double>(i));
    const lid_point p = evaluate_lid_point(wl, values, 1.0);
    return p.ok ? p.Y : 0.0;
}

}  // namespace station
