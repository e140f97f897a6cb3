// Writes the demo installation's calibration files for the simulated demo instrument:
//   make_demo_calibration <Calibration_data folder> <file key>
// the sensor table, both calibration tables (t_cal 40000 us, factor = 1 / (R(lambda) t_cal)) and
// the calibration-information files (custom and default) with the demo sensors and dark factors.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/file_io.h"
#include "demo_instrument.h"
#include "files/calibration_info.h"
#include "files/container.h"
#include "spectrometer/calibration_data.h"

namespace {

namespace fs = std::filesystem;
namespace demo = station::test::demo;

int fail(const std::string& what) {
    std::fprintf(stderr, "make_demo_calibration: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: make_demo_calibration <Calibration_data folder> <file key>");
    const fs::path dir = argv[1];
    auto key = station::files::read_file_key(argv[2]);
    if (!key) return fail(key.err().what());

    // The rows as the demo description gives them, decimal commas included.
    const std::string sensors =
        "Sensor;A;B;C;D;E;F\n"
        "serial number;[nm];[nm/px];[nm/px^2];[nm/px^3];[nm/px^4];[nm/px^5]\n"
        "SIM-A-0001;336,5;1,83;-0,00011;-1,5e-08;0;0\n"
        "SIM-B-0001;338;1,82;-0,0001;-2e-08;0;0\n";
    if (auto s =
            station::write_file_atomic(dir / std::string(station::spectrometer::sensor_table_name), sensors);
        !s)
        return fail(s.err().what());

    std::vector<double> factors(500);
    for (std::size_t i = 0; i < factors.size(); ++i)
        factors[i] = demo::factor(350.0 + static_cast<double>(i));
    for (auto name :
         {station::spectrometer::calibration_table_1_name, station::spectrometer::calibration_table_2_name}) {
        if (auto s = station::spectrometer::write_calibration_table(dir / std::string(name), demo::t_cal_us,
                                                                    factors);
            !s)
            return fail(s.err().what());
    }

    station::files::calibration_info info;
    info.sensor_1 = std::string(demo::sensor_1);
    info.sensor_2 = std::string(demo::sensor_2);
    info.dark_a_1 = demo::dark_a_1;
    info.dark_b_1 = demo::dark_b_1;
    info.dark_a_2 = demo::dark_a_2;
    info.dark_b_2 = demo::dark_b_2;
    info.coefficients_1.assign(demo::coefficients_1.begin(), demo::coefficients_1.end());
    info.coefficients_2.assign(demo::coefficients_2.begin(), demo::coefficients_2.end());
    // A fixed moment, so that regenerated files carry the same description.
    const auto when = std::chrono::system_clock::from_time_t(1767268800);  // 2026-01-01 12:00 UTC
    for (auto name : {station::files::calibration_default_name, station::files::calibration_custom_name}) {
        if (auto s = station::files::write_calibration_info(dir / std::string(name), *key, info, when); !s)
            return fail(s.err().what());
    }
    std::printf("demo calibration written to %s\n", dir.string().c_str());
    return 0;
}
