// Reading and writing the calibration files, the fallbacks of the driver's start, and the demo
// installation's files against the demo instrument's numbers.
#include "spectrometer/calibration_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/file_io.h"
#include "demo_instrument.h"
#include "files/container.h"
#include "spectrometer/spectrometr_new.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace station::spectrometer {
namespace {

namespace fs = std::filesystem;
namespace demo = test::demo;

// The two STATION_ macros come from the build. Fixtures are made for these tests, while demo_dir
// and demo_key point at the files in the source tree, which the tests only read or copy.
const fs::path fixtures = fs::path(STATION_TEST_DATA) / "spectrometer";
const fs::path demo_dir = fs::path(STATION_SOURCE_DATA) / "files" / "Calibration_data";
const fs::path demo_key = fs::path(STATION_SOURCE_DATA) / "files" / "libs" / "measurement_file.key";

// Factor i belongs to wavelength 350 + i, so the table covers 350 to 849 and index 250 stands for
// 600.
std::vector<double> demo_factors() {
    std::vector<double> f(500);
    for (std::size_t i = 0; i < 500; ++i) f[i] = demo::factor(350.0 + static_cast<double>(i));
    return f;
}

// Reads the key from the source tree, not from a test's temporary folder, so it still works after
// a test has removed its own copy.
fernet::key key() {
    return files::read_file_key(demo_key).value();
}

files::calibration_info demo_info() {
    files::calibration_info i;
    i.sensor_1 = demo::sensor_1;
    i.sensor_2 = demo::sensor_2;
    i.dark_a_1 = demo::dark_a_1;
    i.dark_b_1 = demo::dark_b_1;
    i.dark_a_2 = demo::dark_a_2;
    i.dark_b_2 = demo::dark_b_2;
    i.coefficients_1.assign(demo::coefficients_1.begin(), demo::coefficients_1.end());
    i.coefficients_2.assign(demo::coefficients_2.begin(), demo::coefficients_2.end());
    return i;
}

// Names and coefficient lists are parallel: entry i of one belongs to entry i of the other, in
// file order. The size is asserted before indexing, so a short result fails the test instead of
// reading past the end.
TEST(SensorTable, ReadsNamesAndCoefficientsWithDecimalCommas) {
    auto t = read_sensor_table(fixtures / "sensors_ok.csv");
    ASSERT_TRUE(t.ok()) << t.err().what();
    EXPECT_EQ(t->names, (std::vector<std::string>{"SIM-A-0001", "SIM-B-0001", "OLD-5"}));
    ASSERT_EQ(t->coefficients.size(), 3u);
    EXPECT_EQ(t->coefficients[0], (std::vector<double>{336.5, 1.83, -0.00011, -1.5e-08, 0, 0}));
    EXPECT_EQ(t->coefficients[1], (std::vector<double>{338, 1.82, -0.0001, -2e-08, 0, 0}));
    EXPECT_EQ(t->coefficients[2].size(), 5u);  // kept as stored; only six make a pixel table
    ASSERT_NE(t->find("SIM-B-0001"), nullptr);
    EXPECT_EQ(t->find("SIM-B-0001")->at(1), 1.82);
    // An unknown name gives a null pointer, so callers have to check before they dereference.
    EXPECT_EQ(t->find("NONE"), nullptr);
    // Two header rows and nothing else: no sensors.
    auto empty = parse_sensor_table("a;b\nc;d\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->names.empty());
}

TEST(SensorTable, BadContentIsAnErrorWithItsPlace) {
    struct c {
        const char* file;
        std::size_t line;
        const char* says;
    };
    for (const auto& k :
         {c{"sensors_bad_number.csv", 3, "abc"}, c{"sensors_no_name.csv", 3, "without a name"},
          c{"sensors_no_coefficients.csv", 3, "no coefficients"}, c{"sensors_gap.csv", 3, "number"}}) {
        auto t = read_sensor_table(fixtures / k.file);
        ASSERT_FALSE(t.ok()) << k.file;
        EXPECT_EQ(t.err().line, k.line) << k.file;
        EXPECT_NE(t.err().message.find(k.says), std::string::npos) << t.err().what();
        EXPECT_NE(t.err().message.find(k.file), std::string::npos) << t.err().what();
    }
    auto missing = read_sensor_table(fixtures / "no_such_file.csv");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.err().message.find("no_such_file.csv"), std::string::npos);
}

TEST(CalibrationTable, ReadsTimeAndFactors) {
    auto t = read_calibration_table(fixtures / "cal_table_ok.csv");
    ASSERT_TRUE(t.ok()) << t.err().what();
    EXPECT_EQ(t->t_cal, 40000.0);
    ASSERT_EQ(t->factors.size(), 500u);
    // Factor i is 0.001 (i + 1), every other one written with a decimal comma.
    for (std::size_t i = 0; i < 500; ++i)
        ASSERT_DOUBLE_EQ(t->factors[i], 0.001 * static_cast<double>(i + 1)) << i;
    // The same factors are written as text with two extra rows, which must be dropped rather than
    // rejected.
    const auto want = demo_factors();

    // A longer table keeps its first 500 factors.
    std::string text = calibration_table_text(40000, want) + "7\n8\n";
    auto longer = parse_calibration_table(text);
    ASSERT_TRUE(longer.ok());
    EXPECT_EQ(longer->factors, want);
}

TEST(CalibrationTable, BadContentIsAnError) {
    struct c {
        const char* file;
        std::size_t line;
        const char* says;
    };
    for (const auto& k :
         {c{"cal_table_short.csv", 0, "499 factors"}, c{"cal_table_bad_factor.csv", 12, "0.0001x"},
          c{"cal_table_gap.csv", 203, "missing"}, c{"cal_table_bad_time.csv", 1, "forty"},
          c{"cal_table_zero_time.csv", 1, "not positive"}, c{"cal_table_empty.csv", 0, "empty"}}) {
        auto t = read_calibration_table(fixtures / k.file);
        ASSERT_FALSE(t.ok()) << k.file;
        EXPECT_EQ(t.err().line, k.line) << k.file << ": " << t.err().what();
        EXPECT_NE(t.err().message.find(k.says), std::string::npos) << t.err().what();
    }
}

TEST(CalibrationTable, WritesWholeAndReadsBack) {
    test::temp_dir dir("cal_table");
    const auto path = dir / "tablica_kalibracyjna_2_new.csv";
    const auto f = demo_factors();
    ASSERT_TRUE(write_calibration_table(path, 40000, f).ok());
    const std::string text = test::read_text(path);
    // The seven characters are the five digits of the time, its line end and the blank line before
    // the factors.
    EXPECT_EQ(text.substr(0, 7), "40000\n\n");
    EXPECT_EQ(text.find(','), std::string::npos);  // decimal points
    auto back = read_calibration_table(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->t_cal, 40000.0);
    EXPECT_EQ(back->factors, f);  // shortest form reads back exactly

    // Three inputs the writer must refuse: a factor that is not a number, 499 factors instead of
    // 500, and a time of zero. They go to the path that already holds a good table, so the last
    // check can show that a refusal happens before the old file is touched.
    auto nan = f;
    nan[3] = std::nan("");
    EXPECT_FALSE(write_calibration_table(path, 40000, nan).ok());
    EXPECT_FALSE(write_calibration_table(path, 40000, std::vector<double>(499, 1.0)).ok());
    EXPECT_FALSE(write_calibration_table(path, 0, f).ok());
    EXPECT_EQ(test::read_text(path), text);  // refused writes leave the file as it was
}

// Builds a complete, readable files folder for each test, which then damages just the parts it is
// about. The test framework creates a new fixture object per test, so damage does not carry over
// to the next one.
class CalibrationFolder : public ::testing::Test {
protected:
    // The folders have to exist before anything is copied or written into them. A failed ASSERT
    // here keeps the test body from running on a half-built folder.
    void SetUp() override {
        fs::create_directories(cal());
        fs::create_directories(dir.path() / "files" / "libs");
        fs::copy_file(demo_key, dir.path() / "files" / "libs" / "measurement_file.key");
        fs::copy_file(fixtures / "sensors_ok.csv", cal() / std::string(sensor_table_name));
        // The two tables hold the same factors but different times, 30000 and 40000, so a mix-up
        // of the channels shows in t_cal.
        ASSERT_TRUE(
            write_calibration_table(cal() / std::string(calibration_table_1_name), 30000, demo_factors())
                .ok());
        ASSERT_TRUE(
            write_calibration_table(cal() / std::string(calibration_table_2_name), 40000, demo_factors())
                .ok());
        auto custom = demo_info();
        custom.dark_b_2 = 2600;  // tells the two files apart
        ASSERT_TRUE(
            files::write_calibration_info(cal() / std::string(files::calibration_custom_name), key(), custom)
                .ok());
        ASSERT_TRUE(files::write_calibration_info(cal() / std::string(files::calibration_default_name), key(),
                                                  demo_info())
                        .ok());
    }
    fs::path cal() const { return dir.path() / "files" / "Calibration_data"; }
    // Replaces an information file with content that is not a container. SetUp has already written
    // the file, so the copy needs overwrite_existing; without it copy_file reports an error.
    void spoil(std::string_view name) {
        fs::copy_file(fixtures / "not_a_container.calib", cal() / std::string(name),
                      fs::copy_options::overwrite_existing);
    }
    // Call this after the test has changed the folder: the driver reads the calibration files
    // while it is constructed, and later changes would not be seen. Connecting and the check loop
    // are switched off, so no instrument is needed.
    spectrometr_new make_driver() {
        spectrometr_options o;
        o.files_folder = dir.path() / "files";
        o.clock = std::make_shared<test::manual_clock>();
        o.connect_at_start = false;
        o.start_check_loop = false;
        return spectrometr_new(o);
    }
    // Initialised with the fixture, before SetUp runs, so cal() is already usable there.
    test::temp_dir dir{"cal_folder"};
};

TEST_F(CalibrationFolder, ReadsEverythingCustomFirst) {
    // A named object is needed because the loader takes the key by pointer.
    const auto k = key();
    auto all = load_calibration_files(cal(), &k);
    EXPECT_TRUE(all.problems.empty());
    EXPECT_TRUE(all.info_read);
    // Only the custom file holds 2600, so this value proves which of the two was used.
    EXPECT_EQ(all.info.dark_b_2, 2600.0);
    EXPECT_EQ(all.sensors.names.size(), 3u);
    EXPECT_EQ(all.table_1.t_cal, 30000.0);
    EXPECT_EQ(all.table_2.factors.size(), 500u);
}

// An unreadable custom file alone is not fatal: info_read stays true and the values come from the
// default file, whose dark_b_2 is the demo's own value and not 2600.
TEST_F(CalibrationFolder, FallsBackToTheDefaultInformationFile) {
    spoil(files::calibration_custom_name);
    const auto k = key();
    auto all = load_calibration_files(cal(), &k);
    EXPECT_TRUE(all.info_read);
    EXPECT_EQ(all.info.dark_b_2, demo::dark_b_2);
    EXPECT_EQ(all.info.sensor_2, demo::sensor_2);
}

// Both information files, both calibration tables and the sensor table are made unusable, each in
// its own way: wrong content, a missing file, too few factors, a bad number.
TEST_F(CalibrationFolder, DriverKeepsDefaultsWhenNothingIsReadable) {
    spoil(files::calibration_custom_name);
    spoil(files::calibration_default_name);
    fs::remove(cal() / std::string(calibration_table_1_name));
    test::write_text(cal() / std::string(calibration_table_2_name), "40000\n\n1\n2\n");
    test::write_text(cal() / std::string(sensor_table_name), "h\nh\nX;abc\n");
    const auto k = key();
    const auto all = load_calibration_files(cal(), &k);
    EXPECT_FALSE(all.info_read);
    // Five files are damaged but four problems are expected, which fits a single entry for the
    // custom and default information files together.
    EXPECT_EQ(all.problems.size(), 4u);

    auto d = make_driver();  // never throws on bad files
    EXPECT_TRUE(d.SENSOR_1.empty());
    EXPECT_TRUE(d.SENSOR_2.empty());
    EXPECT_EQ(d.wsp_a_1, 0.0);
    EXPECT_EQ(d.wsp_b_2, 0.0);
    EXPECT_TRUE(d.wsp_kali_2.empty());
    // The pixel wavelengths are the exception among these fields: they fall back to built-in
    // tables, while names, factors and sensor list stay empty and the numbers checked here stay
    // zero.
    EXPECT_EQ(d.tablica_dlugosci_1, default_pixel_wavelengths_1());
    EXPECT_EQ(d.tablica_dlugosci_2, default_pixel_wavelengths_2());
    EXPECT_TRUE(d.tablica_kalibracyjna_1.empty());
    EXPECT_TRUE(d.tablica_kalibracyjna_2.empty());
    EXPECT_EQ(d.t_probkowania_kalibracyjny_2, 0.0);
    EXPECT_TRUE(d.lista_czujnikow.empty());
}

// The key is needed for the information files only. Sensor table and calibration tables are plain
// text, so they load without it, while the sensor names stay empty and the pixel tables keep their
// defaults.
TEST_F(CalibrationFolder, WithoutTheKeyTheRestIsStillRead) {
    fs::remove(dir.path() / "files" / "libs" / "measurement_file.key");
    auto d = make_driver();
    EXPECT_TRUE(d.SENSOR_2.empty());
    EXPECT_EQ(d.lista_czujnikow.size(), 3u);
    EXPECT_EQ(d.tablica_kalibracyjna_2.size(), 500u);
    EXPECT_EQ(d.tablica_dlugosci_2, default_pixel_wavelengths_2());
}

// Only channel 1 gets a list of the wrong length, yet both channels are expected to keep the
// default pixel tables: a valid list for channel 2 is not applied on its own. Sensor names and
// dark values from the same file are still taken over.
TEST_F(CalibrationFolder, CoefficientListsOfAnotherLengthKeepTheDefaultTables) {
    auto info = demo_info();
    info.coefficients_1 = {1, 2, 3};
    ASSERT_TRUE(
        files::write_calibration_info(cal() / std::string(files::calibration_custom_name), key(), info).ok());
    auto d = make_driver();
    EXPECT_EQ(d.SENSOR_1, demo::sensor_1);
    EXPECT_EQ(d.wsp_a_2, demo::dark_a_2);
    EXPECT_EQ(d.tablica_dlugosci_1, default_pixel_wavelengths_1());
    EXPECT_EQ(d.tablica_dlugosci_2, default_pixel_wavelengths_2());
}

TEST_F(CalibrationFolder, UpdateInitialFileWritesTheSelectedSensors) {
    auto d = make_driver();
    // Without a key the loader still returns the sensor table, which is all this test needs from
    // it.
    const auto table = load_calibration_files(cal(), nullptr).sensors;
    // Channel 1 names a sensor of the table; channel 2 one it does not hold, which keeps the
    // channel's current coefficients.
    const std::vector<double> current_2 = {1, 2, 3, 4, 5, 6};
    // The four numbers are a and b of channel 1, then a and b of channel 2. All differ, so a
    // swapped argument would show in dark_a_1 or dark_b_2 below.
    const auto info = initial_file_info("OLD-5", "UNKNOWN", 0.1, 2, 0.3, 4, table, d.wsp_kali_1, current_2);
    // Writes over the custom file from SetUp, the one that is read first, so the new selection
    // takes effect at the next load.
    ASSERT_TRUE(update_initial_file(cal(), key(), info).ok());
    auto back = files::read_calibration_info(cal() / std::string(files::calibration_custom_name), key());
    ASSERT_TRUE(back.ok()) << back.err().what();
    EXPECT_EQ(back->sensor_1, "OLD-5");
    EXPECT_EQ(back->sensor_2, "UNKNOWN");
    EXPECT_EQ(back->dark_a_1, 0.1);
    EXPECT_EQ(back->dark_b_2, 4.0);
    // OLD-5 has five coefficients and they are written as they stand, with no sixth one added.
    EXPECT_EQ(back->coefficients_1, (std::vector<double>{300, 1, 0, 0, 0}));
    EXPECT_EQ(back->coefficients_2, current_2);
    ASSERT_EQ(back->description.size(), 8u);
    EXPECT_EQ(back->description[0].label, "Date:");
    EXPECT_EQ(back->description[3].label, "Serial number channel 2:");
}

// The demo files and the constants of the demo instrument are kept separately, so a change to one
// without the other fails here. Values are compared exactly, apart from the computed product of
// factor, responsivity and time.
TEST(DemoInstallation, FilesMatchTheDemoInstrument) {
    auto sensors = read_sensor_table(demo_dir / std::string(sensor_table_name));
    ASSERT_TRUE(sensors.ok()) << sensors.err().what();
    // Fatal on purpose: the checks below use index 0 for channel 1 and index 1 for channel 2,
    // which holds only for this order.
    ASSERT_EQ(sensors->names, (std::vector<std::string>{"SIM-A-0001", "SIM-B-0001"}));
    EXPECT_EQ(sensors->coefficients[0],
              std::vector<double>(demo::coefficients_1.begin(), demo::coefficients_1.end()));
    EXPECT_EQ(sensors->coefficients[1],
              std::vector<double>(demo::coefficients_2.begin(), demo::coefficients_2.end()));

    for (auto name : {calibration_table_1_name, calibration_table_2_name}) {
        auto t = read_calibration_table(demo_dir / std::string(name));
        ASSERT_TRUE(t.ok()) << t.err().what();
        EXPECT_EQ(t->t_cal, demo::t_cal_us);
        // Every factor must match exactly. The check after it takes index 250, wavelength 600:
        // factor, responsivity and calibration time multiply to 1, so the factor is the inverse of
        // the other two.
        EXPECT_EQ(t->factors, demo_factors());
        // factor * t_cal turns counts per us back into irradiance.
        EXPECT_NEAR(t->factors[250] * demo::responsivity(600.0) * t->t_cal, 1.0, 1e-12);
    }

    // Custom and default hold the same values in the demo, so falling back from one to the other
    // changes nothing there.
    for (auto name : {files::calibration_custom_name, files::calibration_default_name}) {
        auto info = files::read_calibration_info(demo_dir / std::string(name), key());
        ASSERT_TRUE(info.ok()) << info.err().what();
        EXPECT_EQ(info->sensor_1, demo::sensor_1);
        EXPECT_EQ(info->sensor_2, demo::sensor_2);
        EXPECT_EQ(info->dark_a_1, demo::dark_a_1);
        EXPECT_EQ(info->dark_b_1, demo::dark_b_1);
        EXPECT_EQ(info->dark_a_2, demo::dark_a_2);
        EXPECT_EQ(info->dark_b_2, demo::dark_b_2);
        // Compares against the sensor table read above, so the information files and the table
        // must agree with each other as well as with the constants.
        EXPECT_EQ(info->coefficients_1, sensors->coefficients[0]);
        EXPECT_EQ(info->coefficients_2, sensors->coefficients[1]);
    }
}

}  // namespace
}  // namespace station::spectrometer
