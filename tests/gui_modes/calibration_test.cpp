// The calibration panel in the main window against the simulated instrument (noise off): the
// dark measurement through the tick, Calibrate with a Planck reference and the round trip through
// a calibrated measurement, and the refusals of Write Calibrate from file.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <fstream>
#include <sstream>

#include "files/calibration_info.h"
#include "files/container.h"
#include "gui/modes/calibration_panel.h"
#include "modes_fixture.h"
#include "sim/spectrometer_light.h"
#include "spectrometer/calibration_data.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {
namespace {

namespace fs = std::filesystem;

// Drives the calibration panel and checks the outcome in up to three places: the driver's fields,
// the simulated device's memory and the files under Calibration_data.
class calibration_test : public modes_test {
protected:
    void SetUp() override {
        modes_test::SetUp();
        // A failed ASSERT in the base only leaves the base's SetUp, so without this check the code
        // below would go on with an app that may not exist.
        if (HasFatalFailure()) return;
        panel = gui::find_calibration_panel(*app);
        ASSERT_NE(panel, nullptr);
        device->set_noise_sigma(0);
        app->change_measure_type(QStringLiteral("-- Calibration --"));
    }
    void TearDown() override {
        // A worker still running would use the app and the device while the base takes them down.
        // The panel is null when SetUp stopped early.
        if (panel) panel->join_worker();
        modes_test::TearDown();
    }
    fs::path calibration_dir() const { return app->main_path / "files" / "Calibration_data"; }
    void planck_source() {
        device->set_spectrum([](double nm) { return sim::planck(nm, 3000); });
        device->set_illuminance(1000);
    }
    // The reference is the simulator's own spectrum, one row per nanometre from 300 to 900, 601 in
    // all. The light must be set before the call, since the values are taken from the device at
    // this moment.
    fs::path write_reference() {
        const fs::path f = tmp / "reference.txt";
        std::ofstream o(f);
        // 17 significant digits bring a double back from text unchanged.
        o.precision(17);
        for (int nm = 300; nm <= 900; ++nm) o << nm << '\t' << device->spectral_irradiance(nm) << '\n';
        return f;
    }
    std::string info_text() const { return panel->info_box()->toPlainText().toStdString(); }

    // Belongs to the application; null until SetUp has found it, which TearDown relies on.
    gui::calibration_panel* panel = nullptr;
};

TEST_F(calibration_test, DarkMeasurementThroughTheTick) {
    // No light reaches the sensor, so the counts show the dark line alone.
    device->set_illuminance_factor([] { return 0.0; });
    app->spectrometr->kanal = std::string("Channel 2");
    click(QStringLiteral("calib_measure_dark_button"));
    ASSERT_TRUE(app->czy_measure_dark);
    EXPECT_FALSE(app->connect_button->isEnabled());
    // The flag falls only when the measurement is over, so the results below are not read half
    // done.
    ASSERT_TRUE(wait_until([&] { return !app->czy_measure_dark; }, 60000));
    // The fit has to find the simulator's line y = 0.0015x + 2500; at x = 40000, for example, that
    // is 2560.
    EXPECT_NEAR(app->spectrometr->wsp_a_2, 0.0015, 1e-7);
    EXPECT_NEAR(app->spectrometr->wsp_b_2, 2500, 0.1);
    EXPECT_TRUE(app->connect_button->isEnabled());
    EXPECT_NE(info_text().find("\n Dark y=ax+b fo Channel 2: y="), std::string::npos);
    // In the device's dark record, cell 0 holds the slope and cell 1 the offset, both as float32.
    const float a =
        device->with_memory([](auto& m) { return m.read_float(spectrometer::ADDRES_START_EPROOM_DARK2, 0); });
    EXPECT_NEAR(a, 0.0015, 1e-7);
    // The calibration-information file was written with the new factors.
    EXPECT_TRUE(fs::exists(calibration_dir() / "spectrometers_calibration_data_custom.calib"));
}

TEST_F(calibration_test, CalibrateAgainstAPlanckReferenceAndMeasureItBack) {
    planck_source();
    app->spectrometr->kanal = std::string("Channel 2");
    // The driver's dark line is the simulator's, as a dark measurement would have found it.
    app->spectrometr->wsp_a_2 = 0.0015;
    app->spectrometr->wsp_b_2 = 2500;
    // Called after both assignments, so it works with the new pair.
    app->spectrometr->apply_calibration();
    // The reference is loaded and the channel measured first, because do_calibration_spectrometr
    // is handed neither and works from what the panel holds.
    ASSERT_TRUE(panel->load_reference_file(write_reference()));
    ASSERT_TRUE(panel->measure_channel_2_to_calibrate());
    const double t_cal = panel->calibration_time(2);
    const auto& counts = panel->calibration_counts(2);
    // The sensor gives 288 counts, while the tables have 500 entries. Stopping here on a wrong
    // size also keeps max_element below from being read on an empty vector.
    ASSERT_EQ(counts.size(), 288u);
    const double peak = *std::max_element(counts.begin(), counts.end());
    // The exposure time found by the measurement has to bring the highest count into this band.
    EXPECT_GE(peak, 35000);
    EXPECT_LE(peak, 55000);

    panel->do_calibration_spectrometr();
    EXPECT_EQ(app->spectrometr->t_probkowania_kalibracyjny_2, t_cal);
    ASSERT_EQ(app->spectrometr->tablica_kalibracyjna_2.size(), 500u);

    // The table file: t_cal, an empty record, 500 factors.
    auto table = spectrometer::read_calibration_table(calibration_dir() / "tablica_kalibracyjna_2_new.csv");
    ASSERT_TRUE(table) << table.err().what();
    // Compared exactly, so neither the time nor the factors may lose digits on their way through
    // the text file.
    EXPECT_EQ(table->t_cal, t_cal);
    EXPECT_EQ(table->factors, app->spectrometr->tablica_kalibracyjna_2);
    // The device memory holds t_cal and the factors as float32.
    device->with_memory([&](auto& m) {
        // Cell 0 of the record is the time, so factor i sits in cell i + 1.
        EXPECT_EQ(m.read_float(spectrometer::ADDRES_START_EPROOM_WZORCOWANIE2, 0), static_cast<float>(t_cal));
        // A sample of 14 factors, from 0 to 481 in steps of 37.
        for (std::size_t i = 0; i < 500; i += 37)
            EXPECT_EQ(m.read_float(spectrometer::ADDRES_START_EPROOM_WZORCOWANIE2, i + 1),
                      static_cast<float>(table->factors[i]));
        return 0;
    });

    // Round trip: a calibrated measurement at t_cal gives the reference back.
    auto& d = *app->spectrometr;
    // The setter takes a whole number, so the cast drops any fraction of t_cal.
    ASSERT_TRUE(d.change_TIME_2(static_cast<long>(t_cal)));
    // Cleared first, so a true value afterwards can come only from this measurement.
    d.ret = false;
    d.measure_2_short();
    ASSERT_TRUE(d.ret.load());
    std::vector<double> values;
    {
        // The results are copied under their mutex, and the comparison then works on the copy
        // without holding it.
        std::lock_guard g(d.results_mutex);
        values = d.pomiar_2;
    }
    ASSERT_EQ(values.size(), 500u);
    double worst = 0;
    // Entry 0 belongs to 350 nm, so 400 nm is index 50 and 750 nm is index 400. The ends of the
    // table are left out of the comparison.
    for (int nm = 400; nm <= 750; ++nm) {
        const double want = device->spectral_irradiance(nm);
        // The deviation is relative: 1.004 times the reference counts as 0.004 and passes the
        // limit of 0.005.
        worst = std::max(worst, std::abs(values[static_cast<std::size_t>(nm - 350)] / want - 1));
    }
    EXPECT_LT(worst, 0.005);
}

TEST_F(calibration_test, CalibrateWithTheInstrumentGoneSaysWritingErrorAndKeepsTheTable) {
    planck_source();
    app->spectrometr->kanal = std::string("Channel 2");
    ASSERT_TRUE(panel->load_reference_file(write_reference()));
    ASSERT_TRUE(panel->measure_channel_2_to_calibrate());
    const fs::path table_file = calibration_dir() / "tablica_kalibracyjna_2_new.csv";
    // Any table already there is removed, so the one read back below can come only from this
    // calibration. Removing an absent file is no error.
    fs::remove(table_file);
    // The link is cut only after the measurement, so the calibration has its counts and fails at
    // the device records.
    app->spectrometr->disconnect();
    panel->do_calibration_spectrometr();
    ASSERT_NE(panel->progress(), nullptr);
    EXPECT_EQ(panel->progress()->text(), QStringLiteral("Writing Error!"));
    EXPECT_TRUE(status_in("orange"));
    EXPECT_NE(info_text().find("Writing Error!"), std::string::npos);
    // The table on disk is the new one, written before the device records.
    auto table = spectrometer::read_calibration_table(table_file);
    ASSERT_TRUE(table);
    // The time in the file matches this measurement, although the device never received it.
    EXPECT_EQ(table->t_cal, panel->calibration_time(2));
}

TEST_F(calibration_test, WriteCalibrateFromFileRefusals) {
    // A table of channel 1 is refused at once.
    panel->do_calibration_spectrometr_file_nazwa(tmp / "tablica_kalibracyjna_1_new.csv");
    // This test writes no such file, and the refusal comes before a worker is started.
    ASSERT_NE(panel->progress(), nullptr);
    EXPECT_EQ(panel->progress()->text(), QStringLiteral("Inocrrect data!"));
    EXPECT_FALSE(panel->worker_running());

    // One factor too few and one too many. Both files carry the same name, so each gets a
    // directory of its own.
    for (const int n : {499, 501}) {
        const fs::path dir = tmp / ("t" + std::to_string(n));
        fs::create_directories(dir);
        const fs::path f = dir / "tablica_kalibracyjna_2_new.csv";
        std::ofstream o(f);
        // The layout of a table file: the time, an empty record, then one factor per line.
        o << "40000\n\n";
        for (int i = 0; i < n; ++i) o << 1e-6 << '\n';
        // Closed here so that the whole text is on disk before the panel reads it.
        o.close();
        // Cell 1 is the first factor. A refused table must leave it as it was, so it is read again
        // after the worker has ended.
        const float before = device->with_memory(
            [](auto& m) { return m.read_float(spectrometer::ADDRES_START_EPROOM_WZORCOWANIE2, 1); });
        panel->do_calibration_spectrometr_file_nazwa(f);
        // Checked before the event loop turns, so the first text and the 10 percent have to be set
        // by the call itself.
        EXPECT_EQ(panel->progress()->text(), QStringLiteral("This process may take 1-15 seconds.\n"));
        EXPECT_EQ(panel->progress()->percent(), 10);
        ASSERT_TRUE(wait_until([&] { return !panel->worker_running(); }, 20000)) << n;
        EXPECT_EQ(panel->progress()->text(), QStringLiteral("Inocrrect data!")) << n;
        EXPECT_EQ(before, device->with_memory([](auto& m) {
            return m.read_float(spectrometer::ADDRES_START_EPROOM_WZORCOWANIE2, 1);
        }));
    }

    // Exactly 500 factors are written, the driver adopts them and the station's table is replaced.
    const fs::path dir = tmp / "good";
    fs::create_directories(dir);
    const fs::path f = dir / "tablica_kalibracyjna_2_new.csv";
    {
        // The inner block closes the stream, and so writes it out, before the panel opens the
        // file.
        std::ofstream o(f);
        o << "12345\n\n";
        for (int i = 0; i < 500; ++i) o << 2e-6 << '\n';
    }
    panel->do_calibration_spectrometr_file_nazwa(f);
    ASSERT_TRUE(wait_until([&] { return !panel->worker_running(); }, 20000));
    EXPECT_EQ(panel->progress()->text(), QStringLiteral("Success!"));
    // The time has to arrive in the driver, in cell 0 of the device's record and in the station's
    // own table. A whole number of this size fits a float32 exactly.
    EXPECT_EQ(app->spectrometr->t_probkowania_kalibracyjny_2, 12345);
    EXPECT_EQ(device->with_memory(
                  [](auto& m) { return m.read_float(spectrometer::ADDRES_START_EPROOM_WZORCOWANIE2, 0); }),
              12345.0f);
    auto table = spectrometer::read_calibration_table(calibration_dir() / "tablica_kalibracyjna_2_new.csv");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->t_cal, 12345);
}

TEST_F(calibration_test, ReferenceFailureKeepsTheOldOne) {
    planck_source();
    ASSERT_TRUE(panel->load_reference_file(write_reference()));
    const auto rows = panel->reference()->wavelengths.size();
    const fs::path bad = tmp / "bad.txt";
    {
        std::ofstream o(bad);
        // The first line is valid and the second is not, so the failure comes after a row has been
        // read; that row must not replace the old reference.
        o << "400\t1\n401\tx\n";
    }
    EXPECT_FALSE(panel->load_reference_file(bad));
    // The old reference has 601 rows and the bad file two lines, so the row count tells them
    // apart.
    EXPECT_EQ(panel->reference()->wavelengths.size(), rows);
    // Lines are counted from 1 in the message.
    EXPECT_NE(info_text().find("line 2"), std::string::npos) << info_text();
}

TEST_F(calibration_test, DownloadTakesTheDevicesRecords) {
    namespace spc = spectrometer;
    const std::vector<float> coefficients{338.5f, 1.819f, -1.0e-4f, -2.0e-8f, 0.0f, 0.0f};
    // The records go straight into the device's memory, past the driver, so these values can reach
    // the driver only through the download.
    device->with_memory([&](auto& m) {
        m.write_floats(spc::ADDRES_START_EPROOM_WSP2, coefficients);
        m.write_floats(spc::ADDRES_START_EPROOM_DARK2, std::vector<float>{0.0017f, 2400.0f});
        std::vector<float> record{33333.0f};
        // The time is already in place, so growing to 501 appends 500 equal factors.
        record.resize(501, 3e-6f);
        m.write_floats(spc::ADDRES_START_EPROOM_WZORCOWANIE2, record);
        return 0;
    });
    int exits = 0;
    // Requests to end the application are counted here and must not end the test run.
    panel->set_exit([&] { ++exits; });
    // Lowered first, so that finding it raised later is the download's doing.
    app->spectrometr->czy_zgodnosc_wsp_kalibracyjnych = false;
    panel->download_calibration_data();
    ASSERT_NE(panel->progress(), nullptr);
    EXPECT_EQ(panel->progress()->title(), QStringLiteral("Reading calibration data …"));
    ASSERT_TRUE(wait_until([&] { return !panel->worker_running(); }, 20000));
    EXPECT_EQ(exits, 0);
    auto& d = *app->spectrometr;
    EXPECT_TRUE(d.czy_zgodnosc_wsp_kalibracyjnych.load());
    EXPECT_EQ(d.t_probkowania_kalibracyjny_2, 33333);
    // The values came through float32, so they are compared in that precision; as doubles they
    // would differ from the decimal constants.
    EXPECT_FLOAT_EQ(static_cast<float>(d.wsp_a_2), 0.0017f);
    EXPECT_FLOAT_EQ(static_cast<float>(d.wsp_b_2), 2400.0f);
    ASSERT_EQ(d.wsp_kali_2.size(), 6u);
    EXPECT_FLOAT_EQ(static_cast<float>(d.wsp_kali_2[0]), 338.5f);
    // The polynomial is taken at pixel 1, not 0, where every power is 1: 338.5 + 1.819 - 0.0001 -
    // 0.00000002, about 340.3189.
    EXPECT_NEAR(d.tablica_dlugosci_2.front(), 338.5 + 1.819 - 1e-4 - 2e-8, 1e-3);
    // The time must also be in the calibration object, not only in the driver's separate field.
    EXPECT_EQ(d.calibration()->channel_2.t_cal, 33333);
    auto table = spectrometer::read_calibration_table(calibration_dir() / "tablica_kalibracyjna_2_new.csv");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->t_cal, 33333);
    EXPECT_FLOAT_EQ(static_cast<float>(table->factors[100]), 3e-6f);
}

TEST_F(calibration_test, WriteDarkFromFileWritesWhatTheDriverHolds) {
    // The station's own key is needed twice: to write the file to be loaded and to read back the
    // one the panel keeps.
    auto key = files::read_file_key(app->main_path / "files" / std::string(files::file_key_relative_path));
    ASSERT_TRUE(key);
    files::calibration_info info;
    info.sensor_1 = "S1X";
    info.sensor_2 = "S2X";
    info.dark_a_1 = 0.0021;
    info.dark_b_1 = 2300;
    info.dark_a_2 = 0.0016;
    info.dark_b_2 = 2450;
    info.coefficients_1 = {336.6, 1.83, -1.1e-4, -1.5e-8, 0, 0};
    info.coefficients_2 = {338.1, 1.82, -1.0e-4, -2.0e-8, 0, 0};
    const fs::path file = tmp / "other.calib";
    ASSERT_TRUE(files::write_calibration_info(file, *key, info));
    panel->do_calibration_spectrometr_file_dark_nazwa(file);
    EXPECT_EQ(panel->progress()->text(), QStringLiteral("This process may take 1-5 seconds.\n"));
    ASSERT_TRUE(wait_until([&] { return !panel->worker_running(); }, 20000));
    EXPECT_EQ(panel->progress()->text(), QStringLiteral("Success!"));
    auto& d = *app->spectrometr;
    EXPECT_EQ(d.wsp_b_2, 2450);
    EXPECT_EQ(d.SENSOR_2, "S2X");
    // Exact equality holds here because the driver takes the doubles from the file and not the
    // rounded floats from the device.
    EXPECT_EQ(d.wsp_kali_2, info.coefficients_2);
    EXPECT_FLOAT_EQ(
        device->with_memory([](auto& m) { return m.read_float(spectrometer::ADDRES_START_EPROOM_DARK2, 1); }),
        2450.0f);
    EXPECT_FLOAT_EQ(
        device->with_memory([](auto& m) { return m.read_float(spectrometer::ADDRES_START_EPROOM_WSP2, 0); }),
        338.1f);
    // The station's file holds the driver's coefficients, even for names the sensor table knows
    // otherwise.
    auto kept =
        files::read_calibration_info(calibration_dir() / "spectrometers_calibration_data_custom.calib", *key);
    ASSERT_TRUE(kept);
    // Also exact, so the kept file stores the coefficients without loss.
    EXPECT_EQ(kept->coefficients_2, info.coefficients_2);
    EXPECT_EQ(kept->dark_b_2, 2450);

    // Not a calibration file: refused after a second.
    const fs::path junk = tmp / "junk.calib";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next call.
    std::ofstream(junk) << "not a container";
    panel->do_calibration_spectrometr_file_dark_nazwa(junk);
    // The box still said Success! from the run before, so an old text cannot end this wait early.
    ASSERT_TRUE(
        wait_until([&] { return panel->progress()->text() == QStringLiteral("Inocrrect data!"); }, 5000));
    // The refused file leaves the values of the previous one in the driver.
    EXPECT_EQ(d.wsp_b_2, 2450);
}

TEST_F(calibration_test, DownloadOfAZeroedMemoryEndsTheApplication) {
    device->with_memory([](auto& m) {
        m.clear();
        return 0;
    });
    // Remembered so that the end of the test can show that the blank record was not adopted.
    const double t_before = app->spectrometr->t_probkowania_kalibracyjny_2;
    int exits = 0;
    panel->set_exit([&] { ++exits; });
    panel->download_calibration_data();
    ASSERT_TRUE(wait_until(
        [&] { return panel->progress()->text() == QStringLiteral("Stoped! Downloding Error!"); }, 20000));
    // The error text may appear while the worker is still running, so its end is awaited before
    // the exits are counted.
    ASSERT_TRUE(wait_until([&] { return !panel->worker_running(); }, 20000));
    // Exactly one request to end the application, where the successful download makes none.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(app->spectrometr->t_probkowania_kalibracyjny_2, t_before);
}

}  // namespace
}  // namespace station::test
