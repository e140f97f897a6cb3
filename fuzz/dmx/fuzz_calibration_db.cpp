// Arbitrary bytes as the calibrated-fixture file: loading, a lookup, a deletion and an addition
// never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "dmx/calibration_db.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto dir = [] {
        station::logging::get("calibration_db")->set_level(spdlog::level::off);
        auto d = std::filesystem::temp_directory_path() / ("fuzz_caldb_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "calibrated_fixtures.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    station::CalibrationDB db(file);
    (void)db.find_by_fixture("Łódź");
    db.delete_record_by_index(0);
    db.add_record("f", "n", std::string("d"), 1.0, 2.0, 3.0);
    return 0;
}
