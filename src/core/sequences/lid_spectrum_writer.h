// Writes the point spectra of a LID measurement on a thread of its own, in the order they were
// handed over, so that a plane's end never waits for its files on the window thread (a point
// file costs about a millisecond). Failed writes are kept with their reason and logged; the
// queue goes on. The destructor writes what is queued, then joins.
//
// Threads: push(), wait_idle() and the accessors from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fernet.h"
#include "files/point_spectra.h"

namespace station {

struct lid_spectrum_record {
    files::stored_number c{0};
    files::stored_number gamma{0};
    files::info_list info;
    std::vector<double> wavelengths, values;
};

class lid_spectrum_writer {
public:
    lid_spectrum_writer(std::filesystem::path measurement_folder, fernet::key key);
    ~lid_spectrum_writer();
    lid_spectrum_writer(const lid_spectrum_writer&) = delete;
    lid_spectrum_writer& operator=(const lid_spectrum_writer&) = delete;

    // Queues the records (moved out of the vector, which is left empty).
    void push(std::vector<lid_spectrum_record>& records);
    // Waits until the queue is empty and the last file is done; false after `seconds` of real time.
    bool wait_idle(double seconds);
    std::size_t written() const;
    std::vector<std::string> failures() const;
    std::size_t queued() const;

private:
    void run();

    const std::filesystem::path folder_;
    const fernet::key key_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<lid_spectrum_record> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::size_t written_ = 0;
    std::vector<std::string> failures_;
    std::thread thread_;
};

}  // namespace station
