// Load, Save and Export CSV of the File panel: the round trip, the CSV, and files that cannot be
// loaded.
#include <qcustomplot.h>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "common/fernet.h"
#include "files/container.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/time_text.h"
#include "modes_fixture.h"

namespace station::test {
namespace {

namespace fs = std::filesystem;
using outcome = spectral_measurement::outcome;

// Reads in binary and drops a closing '\r', so CRLF and LF files give the same lines. Empty lines
// are kept, but a line break at the end of the file adds none. A file that cannot be opened gives
// an empty list.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Counts regular files in all subfolders; folders themselves add 0. The directory has to exist,
// since the iterator throws otherwise.
int saved_files(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// Turns "350,0" into 350.0. Text that does not start with a number makes std::stod throw, which
// fails the test.
double comma_number(std::string s) {
    std::replace(s.begin(), s.end(), ',', '.');
    return std::stod(s);
}

// Takes copies of the measurement and of what is shown, saves, puts a different measurement on
// screen and loads the file, then compares everything with the copies.
TEST_F(modes_test, SaveThenLoadGivesModeLoadWithTheSameCurveAndNumbers) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto values = app->measured_values;
    const auto wavelengths = app->measured_wavelenght;
    const auto info = modes->current_info();
    const auto shown = curve();
    std::map<std::string, std::string> numbers;
    for (const char* key :
         {"x", "y", "u", "v", "CCT", "Duv", "Peak Wav.", "X", "Y", "Z", "L", "a", "b", "Ra", "R9"})
        numbers[key] = result_entry(key);
    const QString ra = cri()->value_text(0);

    // Cancelling the dialog writes nothing.
    next_file.clear();
    click("save_button");
    // The list of dialogs also records a cancelled one: the save button did ask, and only the
    // empty answer kept the file from being written.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].filter, "Spectrometer files (*.sepctr)");
    EXPECT_EQ(asked[0].default_suffix, "sepctr");
    EXPECT_EQ(saved_files(tmp / "Documents"), 0);

    next_file = tmp / "Documents" / "lamp.sepctr";
    click("save_button");
    ASSERT_TRUE(fs::exists(next_file));
    const auto key = files::read_file_key(paths.FILES_DIR / files::file_key_relative_path);
    ASSERT_TRUE(key);
    // The file is read here without the window, so a fault in saving cannot be hidden by a
    // matching fault in loading.
    const auto stored = files::load_file(next_file, *key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->info, info) << "typed rows: 40000 and True, not their texts";
    EXPECT_EQ(stored->values, values);

    // Something else on screen, then the file again.
    device->set_illuminance(device->illuminance() * 2.0);
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    // If the doubled light gave the same values, the comparisons after loading would hold even if
    // loading did nothing.
    ASSERT_NE(app->measured_values, values);
    click("file_button");
    click("load_button");
    // Three dialogs so far: the cancelled save, the real save and this load, which is therefore
    // asked[2].
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_FALSE(asked[2].save);
    EXPECT_EQ(asked[2].filter, "Spectrometer files (*.sepctr *.spectr)");
    EXPECT_EQ(app->co_robimy, "load");
    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(app->measured_wavelenght, wavelengths);
    EXPECT_EQ(modes->current_info(), info);
    EXPECT_EQ(curve(), shown);
    for (const auto& [k, v] : numbers) EXPECT_EQ(result_entry(k), v) << k;
    EXPECT_EQ(cri()->value_text(0), ra);
    EXPECT_TRUE(modes->displays().views.plot->background_filled());

    // A narrower colour range in mode "load": the next tick redraws the loaded spectrum in the
    // single-curve view over the new range.
    app->start_wav_entry->setText("400");
    QTest::keyClick(app->start_wav_entry, Qt::Key_Return);
    EXPECT_EQ(app->min_mavelenght_c, 400);
    ASSERT_TRUE(wait_until([&] { return !app->czy_zmieniono_podglad; }));
    EXPECT_EQ(app->co_robimy, "load");
    EXPECT_EQ(modes->displays().results_stack->currentWidget(), static_cast<QWidget*>(parameters()));
    // The range limits only the colour values: the plot still holds every sample of the loaded
    // spectrum, also those below 400 nm.
    EXPECT_EQ(curve().second, values);
    EXPECT_EQ(modes->displays().views.plot->curve(0)->pen().color(), QColor(Qt::white));
    EXPECT_EQ(app->results_header->text(), "Parameters in range\n400nm - 780nm");
}

// Checks the layout of the file line by line, then reads each sample back and compares it with the
// measurement in memory.
TEST_F(modes_test, ExportCsvWritesEverySampleWithDecimalCommas) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    next_file = tmp / "Documents" / "lamp.csv";
    click("export_csv_button");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].filter, "CSV files (*.csv)");
    EXPECT_EQ(asked[0].default_suffix, "csv");

    const auto lines = lines_of(next_file);
    const std::size_t info_rows = modes->current_info().size();
    // The info rows are followed by a ";" line and the column titles, then by one line per sample.
    // Sample i is therefore on line info_rows + 2 + i, counted from 0.
    ASSERT_EQ(lines.size(), info_rows + 2 + app->measured_values.size());
    EXPECT_EQ(lines[2], "Channel:;Channel 2");
    EXPECT_EQ(lines[3], "Time [us]:;" + std::to_string(app->spectrometr->time_2.load()));
    EXPECT_EQ(lines[4], "Delete dark:;True");
    EXPECT_EQ(lines[info_rows], ";");
    EXPECT_EQ(lines[info_rows + 1], "Wavelength[nm];Values [-]");
    EXPECT_EQ(lines[info_rows + 2].substr(0, 6), "350,0;");
    for (std::size_t i = 0; i < app->measured_values.size(); ++i) {
        const std::string& l = lines[info_rows + 2 + i];
        const auto semi = l.find(';');
        ASSERT_NE(semi, std::string::npos) << l;
        // With no point allowed anywhere in the line, every decimal mark has to be a comma, which
        // comma_number turns back for the comparison.
        EXPECT_EQ(l.find('.'), std::string::npos) << l;
        EXPECT_DOUBLE_EQ(comma_number(l.substr(0, semi)), app->measured_wavelenght[i]);
        // EXPECT_DOUBLE_EQ allows a difference of only four units in the last place, so values
        // rounded to a few decimals in the export would fail.
        EXPECT_DOUBLE_EQ(comma_number(l.substr(semi + 1)), app->measured_values[i]);
    }
}

// Every bad file goes through the load button in turn and must leave mode, values, info, curve and
// results as they were. The cases after the loop cover a foreign ending, a cancelled dialog and a
// missing key.
TEST_F(modes_test, FilesThatCannotBeLoadedLeaveTheMeasurementAndTheDisplay) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto key = files::read_file_key(paths.FILES_DIR / files::file_key_relative_path);
    ASSERT_TRUE(key);
    const fs::path dir = tmp / "Documents";
    const auto good = dir / "good.sepctr";
    ASSERT_TRUE(
        files::seve_file(good, *key, modes->current_info(), app->measured_wavelenght, app->measured_values));
    // The bytes of a sound file, from which the cut case takes the first half.
    const std::string good_bytes = read_text(good);

    // The reason has to match the status line word for word, while the technical text only has to
    // occur in the log. make writes the file just before it is loaded.
    struct bad_file {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;     // the status line, in plain words
        const char* technical;  // in app.log
    };
    const char* foreign = "Not a measurement file of this station.";
    const std::vector<bad_file> cases = {
        {"noise.sepctr", [](const fs::path& p) { write_text(p, std::string(3000, '\x5a')); }, foreign,
         "not a measurement file"},
        {"empty.spectr", [](const fs::path& p) { write_text(p, ""); }, foreign, "not a measurement file"},
        {"cut.sepctr", [&](const fs::path& p) { write_text(p, good_bytes.substr(0, good_bytes.size() / 2)); },
         foreign, "cut.sepctr"},
        {"other_key.sepctr",
         [&](const fs::path& p) {
             // The content is sound and only the key differs, so the refusal can come from nothing
             // else. An ASSERT in a lambda leaves just the lambda: the loop goes on after a
             // failure here.
             ASSERT_TRUE(files::seve_file(p, fernet::generate_key(), modes->current_info(),
                                          app->measured_wavelenght, app->measured_values));
         },
         "Written with another file key; this station cannot read it.", "wrong key"},
        {"no_spectrum.sepctr", [&](const fs::path& p) { ASSERT_TRUE(files::seve_file(p, *key, {}, {}, {})); },
         "The file holds no spectrum.", "holds no spectrum"},
        {"uneven.sepctr",
         [&](const fs::path& p) {
             // seve_file has to accept two wavelengths with one value, so that the mismatch is met
             // only on loading.
             ASSERT_TRUE(files::seve_file(p, *key, {}, {350.0, 351.0}, {1.0}));
         },
         "The file's wavelengths and values do not match.", "2 wavelengths but 1 values"},
    };

    // One snapshot serves all cases: no refused file may change anything, so a change by one of
    // them shows in the later ones too.
    const auto values = app->measured_values;
    const auto info = modes->current_info();
    const auto shown = curve();
    const std::string cct = result_entry("CCT");
    const std::string mode = app->co_robimy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next_file = dir / c.name;
        c.make(next_file);
        click("load_button");
        EXPECT_EQ(status(), std::string("File not loaded: ") + c.name + ": " + c.reason);
        EXPECT_TRUE(status_in("orange"));
        // The path and the technical reason are in the log, not on the status line.
        EXPECT_EQ(status().find(dir.string()), std::string::npos) << status();
        const std::string log = app_log();
        const auto line = log.find("File not loaded: " + std::string(c.name));
        ASSERT_NE(line, std::string::npos);
        // The search starts at the entry for this file. Otherwise the text "not a measurement
        // file" logged for noise.sepctr would also satisfy the check for empty.spectr.
        EXPECT_NE(log.find(c.technical, line), std::string::npos) << log.substr(line);
        EXPECT_EQ(app->co_robimy, mode);
        EXPECT_EQ(app->measured_values, values);
        EXPECT_EQ(modes->current_info(), info);
        EXPECT_EQ(curve(), shown);
        EXPECT_EQ(result_entry("CCT"), cct);
    }

    // A name with another ending is not looked at; neither is a cancelled dialog.
    const QString before = app->log_label->text();
    next_file = dir / "lamp.txt";
    // The file really exists, so only its ending can be the reason that nothing happens.
    write_text(next_file, "380;1\n");
    click("load_button");
    next_file.clear();
    click("load_button");
    EXPECT_EQ(app->log_label->text(), before);
    EXPECT_EQ(app->co_robimy, mode);
    EXPECT_EQ(app->measured_values, values);

    // Without the installation's key nothing is written, and the status line says why.
    fs::remove(paths.FILES_DIR / files::file_key_relative_path);
    next_file = dir / "keyless.sepctr";
    // The key was there for the whole test until now. Saving has to look for the file each time,
    // not rely on a key read earlier.
    click("save_button");
    EXPECT_FALSE(fs::exists(next_file));
    EXPECT_EQ(status(), "File not saved: keyless.sepctr: The station's file key is missing or damaged.");
    EXPECT_NE(app_log().find("cannot read the file key"), std::string::npos);
}

TEST_F(modes_test, SaveAndExportNeedAMeasurementAndEveryFileActionIsConfirmed) {
    // Nothing measured yet: neither a dialog nor a file, and the reason.
    for (const char* button : {"save_button", "export_csv_button"}) {
        // The dialog would get a usable answer, so a button that asked in spite of the missing
        // measurement would show up in the list of dialogs or as a file.
        next_file = tmp / "Documents" / "nothing.sepctr";
        click(button);
        EXPECT_EQ(status(), "No measurement to save.") << button;
        EXPECT_TRUE(status_in("orange"));
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(saved_files(tmp / "Documents"), 0);
    // Called directly, without button and dialog, the two writing methods have to refuse by
    // themselves.
    EXPECT_FALSE(modes->save_file_nazwa(tmp / "Documents" / "direct.sepctr"));
    EXPECT_FALSE(modes->save_export_scv_nazwa(tmp / "Documents" / "direct.csv"));
    EXPECT_EQ(saved_files(tmp / "Documents"), 0);

    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    next_file = tmp / "Documents" / "lamp.sepctr";
    click("save_button");
    EXPECT_EQ(status(), "Saved lamp.sepctr");
    EXPECT_TRUE(status_in("darkgreen"));
    next_file = tmp / "Documents" / "lamp.csv";
    click("export_csv_button");
    EXPECT_EQ(status(), "Exported lamp.csv");

    // Load names the file and what it holds.
    const auto& info = modes->current_info();
    // The info rows are found by position: 0 is the date, 1 the time of day with '_' between its
    // parts, 3 the measuring time. std::get throws if a row holds another type, so reordering the
    // rows breaks this test.
    const std::string date = std::get<std::string>(info[0].value);
    const std::string hm = std::get<std::string>(info[1].value);
    const auto us = std::get<std::int64_t>(info[3].value);
    const auto sep = hm.find('_');
    char when[16];
    // Going through numbers drops a leading zero of the hour but keeps two digits for the minutes:
    // "09_05" becomes "9:05".
    std::snprintf(when, sizeof when, "%d:%02d", std::stoi(hm.substr(0, sep)), std::stoi(hm.substr(sep + 1)));
    next_file = tmp / "Documents" / "lamp.sepctr";
    click("file_button");
    click("load_button");
    EXPECT_EQ(status(), "Loaded lamp.sepctr: " + date + " " + when + ", Channel 2, " +
                            gui::format_time(us).toStdString());
    EXPECT_TRUE(status_in("darkgreen"));
}

// Tries two kinds of unusable sample: a negative one from a file, and NaN drawn directly. In both
// the curve stays as it is and only the colour values give way to "-".
TEST_F(modes_test, ASpectrumTheColourEvaluationRefusesIsShownAsItIsWithItsColourValuesAbsent) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    ASSERT_NE(result_entry("CCT"), "-");
    const auto key = files::read_file_key(paths.FILES_DIR / files::file_key_relative_path);
    ASSERT_TRUE(key);
    const auto wavelengths = app->measured_wavelenght;
    const auto measured = app->measured_values;
    // The samples are 1 nm apart from 350 nm on, so 512 nm is at index 162; the assertion below
    // holds this to the real wavelengths.
    const auto at_512 = static_cast<std::size_t>(512 - 350);
    ASSERT_EQ(wavelengths[at_512], 512.0);

    // A loaded file with one negative sample.
    auto values = measured;
    values[at_512] = -0.001;
    const fs::path file = tmp / "Documents" / "negative.sepctr";
    ASSERT_TRUE(files::seve_file(file, *key, modes->current_info(), wavelengths, values));
    next_file = file;
    click("load_button");
    // The screen shows what the station now holds: the loaded curve, no colour values.
    EXPECT_EQ(app->co_robimy, "load");
    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(curve().second, values);
    // Shared by both spectra, which differ only in the reason. The top of the axis must stay
    // positive and finite, or one bad sample would spoil the scale for the whole curve.
    const auto expect_absent = [&](const std::string& reason) {
        for (const char* k : {"CCT", "x", "Y", "Ra", "R9"}) EXPECT_EQ(result_entry(k), "-") << k;
        EXPECT_EQ(cri()->value_text(0), "-");
        EXPECT_EQ(modes->side_note().toStdString(), "Colour values absent: " + reason);
        const auto* plot = modes->displays().views.plot;
        EXPECT_GT(plot->y_top(), 0.0);
        EXPECT_TRUE(std::isfinite(plot->y_top()));
    };
    expect_absent("1 negative sample (at 512 nm)");
    EXPECT_NE(status().find("Colour values absent: 1 negative sample (at 512 nm)"), std::string::npos) << status();
    // rfind with position 0 can match only at the start, so the message still begins as for a
    // successful load and the reason follows it.
    EXPECT_EQ(status().rfind("Loaded negative.sepctr: ", 0), 0u) << status();
    EXPECT_TRUE(status_in("orange"));
    // Save writes what is shown.
    next_file = tmp / "Documents" / "again.sepctr";
    click("save_button");
    const auto back = files::load_file(next_file, *key);
    ASSERT_TRUE(back) << back.err().what();
    // The negative sample comes back unchanged: saving neither clips it nor refuses the spectrum.
    EXPECT_EQ(back->values, values);

    // A sample that is not a number (as a faulty frame could give): the curve has a gap there.
    auto with_nan = measured;
    with_nan[at_512] = std::nan("");
    // A second NaN at 515 nm, so the reason has to count both but name only the first.
    with_nan[at_512 + 3] = std::nan("");
    const auto r = modes->rysuj_channel_2(wavelengths, with_nan, true);
    // A negative Y, which no real light gives, marks a result that was not calculated.
    EXPECT_LT(r.Y, 0.0);
    const auto [wl, v] = curve();
    ASSERT_EQ(v.size(), with_nan.size());
    // NaN is unequal even to itself, so comparing the whole vectors would fail; the gap and its
    // neighbour are checked one by one.
    EXPECT_TRUE(std::isnan(v[at_512]));
    EXPECT_EQ(v[at_512 + 1], with_nan[at_512 + 1]);
    expect_absent("2 samples that are not numbers (first at 512 nm)");

    // A sound spectrum afterwards brings the colour values back and takes the note away.
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    EXPECT_NE(result_entry("CCT"), "-");
    EXPECT_NE(cri()->value_text(0), "-");
    EXPECT_EQ(modes->side_note(), "");
}

}  // namespace
}  // namespace station::test
