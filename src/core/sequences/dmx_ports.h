// The moving-head sequences' ports over the station's drivers: the head through the DMX driver
// and the readings through the point reader of the goniometer runs. Threads: window thread.
#pragma once

#include <memory>

#include "dmx/ruchoma_glowa.h"
#include "sequences/dmx_sequence_io.h"
#include "sequences/point_reader.h"

namespace station {

class spectrometr_new;

class glowa_head_port final : public dmx_head_port {
public:
    explicit glowa_head_port(ruchoma_glowa& g) : g_(g) {}
    bool connected() const override;
    bool has_pan_tilt() const override { return g_.has_pan() && g_.has_tilt(); }
    std::uint64_t frames_sent() const override { return g_.frames_sent(); }
    std::uint16_t frame_pan() const override;
    std::uint16_t frame_tilt() const override;
    bool move(std::uint16_t pan, std::uint16_t tilt) override;
    std::pair<std::uint16_t, std::uint16_t> start_position() const override;
    void set_start_position(std::uint16_t pan, std::uint16_t tilt) override;
    double profile_pan_range() const override { return g_.zakres_Pan; }
    double profile_tilt_range() const override { return g_.zakres_Tilt; }
    std::string fixture_name() const override;
    std::string mode_name() const override;
    std::string profile_path() const override { return g_.sciezka; }
    std::vector<std::pair<std::string, int>> slot_rows() const override;

private:
    ruchoma_glowa& g_;
};

// Readings through lid_point_reader (E = its Y). The stability calls take fixed-time points on
// the calling thread; auto_time() measures one point with the driver's automatic time.
class point_reader_port final : public dmx_reader_port {
public:
    point_reader_port(spectrometr_new& driver, std::shared_ptr<station::clock> clock);
    bool connected() const override;
    bool request(int average) override;
    std::optional<dmx_reading> poll() override;
    void cancel() override;
    void reconnect() override;
    void auto_time(long limit_us) override;
    double integration_time_us() const override;
    long stability_auto_time() override;
    void set_integration_time(long us) override;
    std::vector<double> stability_spectrum() override;
    double y_of(const std::vector<double>& values_380_780) const override;
    lid_point_reader& reader() { return reader_; }

private:
    spectrometr_new& d_;
    lid_point_reader reader_;
};

}  // namespace station
