// A small model of the spectrometer behind an in-memory link, for the acquisition tests: it
// answers the command protocol byte for byte (written here from the protocol description, not
// with the driver's encoders) and computes each frame from a light source, the pixel wavelengths,
// the dark model, the responsivity and the integration time, saturating at 65535. Frames can be
// scripted instead, and reads made to fail. Any thread may call any member.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "spectrometer/spectrometr_new.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace station::test {

class fake_instrument {
public:
    fake_instrument();
    ~fake_instrument();

    // Driver options that reach this instrument as a USB port ("fake0").
    spectrometr_options options(std::shared_ptr<station::clock> clock,
                                std::filesystem::path files_folder = {});

    // E(lambda) in W m^-2 nm^-1.
    void set_source(std::function<double(double)> e);
    void set_noise(double sigma, unsigned seed = 1);
    // Counts for a trigger instead of the model: (channel 1 or 2, time us, trigger number from 1).
    void set_frames(std::function<std::vector<int>(int, long, int)> f);
    // The next n frame reads of a channel get a broken line.
    void fail_reads(int channel, int n);
    // The next n status queries answer "not ready".
    void not_ready(int n);

    long time_us() const;
    int triggers() const;
    int frame_reads(int channel) const;
    int status_queries() const;
    std::vector<long> times_set() const;
    // Counts of the last frame of a channel (after the model, before encoding).
    std::vector<int> last_counts(int channel) const;
    // The model's counts for a channel at time t, without noise.
    std::vector<int> model_counts(int channel, long t_us) const;

    scripted_peer& peer() { return *peer_; }

private:
    std::optional<std::string> handle(std::string_view command);
    std::string frame_line(int channel);

    mutable std::mutex m_;
    memory_link_ends ends_;
    std::unique_ptr<scripted_peer> peer_;
    std::function<double(double)> source_;
    std::function<std::vector<int>(int, long, int)> frames_;
    double noise_ = 0;
    std::mt19937 rng_{1};
    long time_us_ = 200;
    unsigned time_value_ = 952;  // the "T" register: 200 us
    int triggers_ = 0;
    std::array<int, 3> reads_{};
    std::array<int, 3> fail_reads_{};
    int status_ = 0;
    int not_ready_ = 0;
    std::vector<long> times_set_;
    std::array<std::vector<int>, 3> frame_{};
    std::array<std::uint8_t, 4096> memory_{};
};

// Files folder with the demo calibration files copied from the installation data tree and the
// demo file key, so a driver built on it loads the demo calibration.
struct demo_files {
    temp_dir dir{"acq_files"};
    demo_files();
    std::filesystem::path files() const { return dir.path() / "files"; }
};

}  // namespace station::test
