// Calibration information, the CSV export, point-spectrum names and the mail credential store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

#include "common/file_io.h"
#include "common/log.h"
#include "common/paths.h"
#include "files/spectrum_table.h"
#include "files/calibration_info.h"
#include "files/credentials.h"
#include "files/measurement_csv.h"
#include "files/point_spectra.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using namespace station::files;
namespace fs = std::filesystem;

// Exercises the file formats built around the container and the keys that open them: calibration
// files, CSV export and import, point spectra and the mail credential store. Most tests write into
// a temporary folder with the station functions, read the result back and compare it exactly,
// while the calibration tests also use a prepared file from the test data. The credential and key
// tests repeat the steps of a program start, because what a later start keeps, replaces or refuses
// depends on the files an earlier one left.
const fs::path data_dir = fs::path(STATION_TEST_DATA) / "files";
fernet::key test_key() { return read_file_key(data_dir / "test.key").value(); }

// The sensor names and dark factors equal those in the default calibration file of the test data,
// and the first test compares the two. Changing a value here means changing that file too.
calibration_info demo_calibration() {
    calibration_info c;
    c.sensor_1 = "SIM-A-0001";
    c.sensor_2 = "SIM-B-0001";
    c.dark_a_1 = 0.002;
    c.dark_b_1 = 2400.0;
    c.dark_a_2 = 0.0015;
    c.dark_b_2 = 2500.0;
    c.coefficients_1 = {336.5, 1.83, -0.00011, -1.5e-08, 0.0, 0.0};
    c.coefficients_2 = {338.0, 1.82, -0.0001, -2e-08, 0.0, 0.0};
    return c;
}

TEST(calibration_info, written_rows_and_read_back) {
    // The expected texts are Warsaw local time; set it here so that the test does not depend on the runner.
    ::setenv("TZ", "Europe/Warsaw", 1);
    ::tzset();
    test::temp_dir dir;
    const auto path = dir / std::string(calibration_custom_name);
    const auto when = std::chrono::system_clock::from_time_t(1781766307);  // 2026-06-18 9:05 in Warsaw
    ASSERT_TRUE(write_calibration_info(path, test_key(), demo_calibration(), when).ok());
    auto c = read_calibration_info(path, test_key());
    ASSERT_TRUE(c.ok()) << c.err().what();
    EXPECT_EQ(c->sensor_1, "SIM-A-0001");
    EXPECT_EQ(c->sensor_2, "SIM-B-0001");
    EXPECT_EQ(c->dark_a_1, 0.002);
    EXPECT_EQ(c->dark_b_1, 2400.0);
    EXPECT_EQ(c->dark_a_2, 0.0015);
    EXPECT_EQ(c->dark_b_2, 2500.0);
    // No tolerance is used: the stored text of a coefficient must give back the identical double.
    EXPECT_EQ(c->coefficients_1, demo_calibration().coefficients_1);
    EXPECT_EQ(c->coefficients_2, demo_calibration().coefficients_2);
    ASSERT_EQ(c->description.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(c->description[i].label, calibration_labels[i]);
    EXPECT_EQ(std::get<std::string>(c->description[0].value), "2026-06-18");
    // Hour and minute are joined without leading zeros, so 9:05 becomes 9_5.
    EXPECT_EQ(std::get<std::string>(c->description[1].value), "9_5");
    // The same file as the independent implementation writes (dark factors are reals: 2400.0).
    auto m = load_file(path, test_key()).value();
    auto theirs = load_file(data_dir / std::string(calibration_default_name), test_key()).value();
    // Rows 0 and 1 are the date and time of writing and differ between the two files, so the
    // comparison starts at row 2.
    for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(m.info[i], theirs.info[i]) << i;
}

TEST(calibration_info, custom_file_first_then_the_default) {
    test::temp_dir dir;
    const auto key = test_key();
    // Only the installation's default file: it serves.
    fs::copy_file(data_dir / std::string(calibration_default_name), dir / std::string(calibration_default_name));
    auto c = load_calibration_info(dir.path(), key);
    ASSERT_TRUE(c.ok()) << c.err().what();
    EXPECT_EQ(c->sensor_2, "SIM-B-0001");
    // The date is that of the copied default file, which shows where the data came from.
    EXPECT_EQ(std::get<std::string>(c->description[0].value), "2026-05-04");
    // A damaged custom file falls back too.
    test::write_text(dir / std::string(calibration_custom_name), "garbage");
    EXPECT_TRUE(load_calibration_info(dir.path(), key).ok());
    // A readable custom file wins.
    auto mine = demo_calibration();
    // The changed sensor name is what tells the custom file from the default one in the check
    // below.
    mine.sensor_2 = "OTHER";
    ASSERT_TRUE(write_calibration_info(dir / std::string(calibration_custom_name), key, mine).ok());
    EXPECT_EQ(load_calibration_info(dir.path(), key)->sensor_2, "OTHER");
    // Neither readable: one error naming both.
    fs::remove(dir / std::string(calibration_custom_name));
    fs::remove(dir / std::string(calibration_default_name));
    auto none = load_calibration_info(dir.path(), key);
    ASSERT_FALSE(none.ok());
    // The message has to name both files, since either one would have been enough.
    EXPECT_NE(none.err().message.find(std::string(calibration_custom_name)), std::string::npos);
    EXPECT_NE(none.err().message.find(std::string(calibration_default_name)), std::string::npos);
}

TEST(calibration_info, short_or_non_numeric_descriptions_are_refused) {
    test::temp_dir dir;
    const auto key = test_key();
    // The file itself is a valid container; it is refused because its description has one row
    // where eight are needed.
    ASSERT_TRUE(seve_file(dir / "short.calib", key, {{"Date:", std::string("x")}}, {}, {}).ok());
    EXPECT_FALSE(read_calibration_info(dir / "short.calib", key).ok());
    // The labels and order are the regular ones, so each later refusal can be traced to the one
    // row that was changed.
    auto rows = calibration_description(demo_calibration(), std::chrono::system_clock::now());
    rows[5].value = std::string("2400,5");  // a text that is a number still reads
    ASSERT_TRUE(seve_file(dir / "text.calib", key, rows, {}, {}).ok());
    auto c = read_calibration_info(dir / "text.calib", key);
    ASSERT_TRUE(c.ok()) << c.err().what();
    // Row 5 holds this factor, and the decimal comma of its text is accepted: 2400,5 reads as
    // 2400.5.
    EXPECT_EQ(c->dark_b_1, 2400.5);
    EXPECT_TRUE(c->coefficients_1.empty());  // returned as stored; the caller checks for six
    // One dark factor that is not a number makes the whole file unreadable; no default value takes
    // its place.
    rows[6].value = std::string("n/a");
    ASSERT_TRUE(seve_file(dir / "bad.calib", key, rows, {}, {}).ok());
    EXPECT_FALSE(read_calibration_info(dir / "bad.calib", key).ok());
}

TEST(measurement_csv, layout_decimal_commas_and_quoting) {
    const info_list info = {{"Date:", std::string("2026-06-18")}, {"Time [us]:", std::int64_t{40000}},
                            {"Delete dark:", true},              {"Gain:", 0.5},
                            {"Note:", std::string("a;b \"c\"")}};
    std::vector<double> wl;
    std::vector<double> v;
    for (int nm = 340; nm <= 850; ++nm) {
        wl.push_back(nm);
        // Two values stand out from the zeros: one that needs a decimal comma, and one whose
        // shortest form, 1e-05, has no decimal point to replace.
        v.push_back(nm == 380 ? 0.0123 : nm == 381 ? 1e-05 : 0.0);
    }
    const std::string csv = measurement_csv(info, wl, v);
    // The info rows keep the decimal point (0.5) and only the number table uses commas. A field
    // containing the separator or a quote is quoted, with its inner quotes doubled. A lone
    // semicolon separates the two parts.
    const std::string head =
        "Date:;2026-06-18\r\nTime [us]:;40000\r\nDelete dark:;True\r\nGain:;0.5\r\nNote:;\"a;b \"\"c\"\"\"\r\n"
        ";\r\nWavelength[nm];Values [-]\r\n340,0;0,0\r\n";
    EXPECT_EQ(csv.substr(0, head.size()), head);
    EXPECT_NE(csv.find("\r\n380,0;0,0123\r\n381,0;1e-05\r\n"), std::string::npos);
    // The last row is 11 characters long with its CRLF, so the file also ends with a line break.
    EXPECT_EQ(csv.substr(csv.size() - 11), "850,0;0,0\r\n");
    std::size_t lines = 0;
    for (std::size_t p = 0; (p = csv.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    // Five info rows, the separator and the heading, and 511 data rows, since 340 to 850 includes
    // both ends.
    EXPECT_EQ(lines, 5u + 2u + 511u);

    test::temp_dir dir;
    ASSERT_TRUE(write_measurement_csv(dir / "m.csv", info, wl, v).ok());
    EXPECT_EQ(test::read_text(dir / "m.csv"), csv);
    // Lists of unequal length are cut to the shorter one: the wavelength 2.0 has no value and gets
    // no row.
    EXPECT_EQ(measurement_csv({}, {1.0, 2.0}, {3.0}), ";\r\nWavelength[nm];Values [-]\r\n1,0;3,0\r\n");
}

TEST(point_spectra, names_as_the_numbers_were_stored) {
    // The sign of the second angle is dropped, so -30 gives y_30. Integers are written without a
    // fraction while reals keep theirs, so 90 and 90.0 lead to different names.
    EXPECT_EQ(point_spectrum_name(90, -30), "C90_y_30.sepctr");
    EXPECT_EQ(point_spectrum_name(0, 0), "C0_y_0.sepctr");
    EXPECT_EQ(point_spectrum_name(22.5, -7.5), "C22.5_y_7.5.sepctr");
    EXPECT_EQ(point_spectrum_name(90, 0.0), "C90_y_0.0.sepctr");
    // Negative zero loses its sign as well and gives the same text as 0.0.
    EXPECT_EQ(point_spectrum_name(180.0, -0.0), "C180.0_y_0.0.sepctr");
    // The real is written with all the digits needed to restore it, without rounding for the name.
    EXPECT_EQ(point_spectrum_name(270, 0.1 + 0.2), "C270_y_0.30000000000000004.sepctr");

    test::temp_dir dir;
    const auto info = info_list{{"Gamma:", std::int64_t{-30}}};
    ASSERT_TRUE(save_point_spectrum(dir.path(), test_key(), 90, -30, info, {380.0}, {1.0}).ok());
    const auto file = dir / "Spectral_distributions" / "C90_y_30.sepctr";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(load_file(file, test_key())->info, info);
    // The folder exists now; a second point goes beside the first.
    ASSERT_TRUE(save_point_spectrum(dir.path(), test_key(), 90, 30, info, {380.0}, {2.0}).ok());
    // The angles -30 and 30 share one name, so the second save replaced the first: the file now
    // holds 2.0.
    EXPECT_EQ(load_file(file, test_key())->values, std::vector<double>{2.0});
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Spectral_distributions"), fs::directory_iterator()), 1);
    // A regular file stands where the parent folder should be, so the subfolder cannot be created
    // and an error must come back.
    test::write_text(dir / "blocked", "");
    EXPECT_FALSE(point_spectrum_path(dir / "blocked", 0, 0).ok());
}

TEST(credentials, plaintext_format_and_reading_rules) {
    // The password contains '=' and a space on purpose, because '=' is also what separates a key
    // from its value.
    const mail_credentials c{"user@example.com", "p=ss word", "sender@example.com", "smtp.example.com", 465};
    EXPECT_EQ(credentials_plaintext(c),
              "login=user@example.com\npassword=p=ss word\nsender=sender@example.com\nserver=smtp.example.com\nport=465\n");
    EXPECT_EQ(parse_credentials_plaintext(credentials_plaintext(c)).value(), c);
    // Lines without "=" are skipped, keys and values trimmed, CRLF accepted, order free.
    auto r = parse_credentials_plaintext(
        "# comment\r\n port = 587 \r\nserver= mail.example.com\r\nlogin=a\r\npassword==x=\r\nsender=b\r\n");
    ASSERT_TRUE(r.ok()) << r.err().what();
    EXPECT_EQ(r->port, 587);
    EXPECT_EQ(r->server, "mail.example.com");
    // Only the first '=' of a line splits it: password==x= gives the value =x=.
    EXPECT_EQ(r->password, "=x=");
    // Every field is required; here the port is missing.
    EXPECT_FALSE(parse_credentials_plaintext("login=a\npassword=b\nsender=c\nserver=d\n").ok());
    // The port must be a number to its last character: 46x is refused and not read as 46.
    EXPECT_FALSE(parse_credentials_plaintext("login=a\npassword=b\nsender=c\nserver=d\nport=46x\n").ok());
}

TEST(credentials, store_created_from_the_installation_settings_once) {
    test::temp_dir dir;
    const auto settings = fs::path(STATION_SOURCE_DATA) / "files" / std::string(mail_settings_relative_path);
    auto demo = read_mail_settings(settings);
    ASSERT_TRUE(demo.ok()) << demo.err().what();
    {
        std::ifstream in(settings);
        EXPECT_TRUE(nlohmann::json::parse(in).at("demo").get<bool>());  // demo values are marked as such
    }
    // Logging starts before the store is touched, so that the search of the log at the end covers
    // all the steps between.
    logging::setup_logging(dir / "logs", false);
    ASSERT_TRUE(ensure_mail_store(dir.path(), settings).ok());
    const auto key_text = test::read_text(dir / "key.key");
    // 44 characters are exactly the key text, with no line break after it.
    EXPECT_EQ(key_text.size(), 44u);
    auto stored = read_mail_credentials(dir.path());
    ASSERT_TRUE(stored.ok()) << stored.err().what();
    EXPECT_EQ(*stored, *demo);
    // The token is what the store holds: not the plaintext.
    EXPECT_EQ(test::read_text(dir / "mail_credentials.encrypted").find(demo->password), std::string::npos);

    // Later starts keep both files; a changed store survives.
    mail_credentials changed = *demo;
    changed.port = 587;
    ASSERT_TRUE(write_mail_credentials(dir.path(), changed).ok());
    // With a readable key and store in place, the settings are not applied again, so port 587
    // survives.
    ASSERT_TRUE(ensure_mail_store(dir.path(), settings).ok());
    EXPECT_EQ(test::read_text(dir / "key.key"), key_text);
    EXPECT_EQ(read_mail_credentials(dir.path())->port, 587);

    // A lost key makes the old store unreadable: both are made anew.
    fs::remove(dir / "key.key");
    ASSERT_TRUE(ensure_mail_store(dir.path(), settings).ok());
    // The edited port is gone with the old store: the new one is filled from the installation
    // settings again.
    EXPECT_EQ(read_mail_credentials(dir.path()).value(), *demo);

    // The plaintext has one field per line, so a value with a line break would spill into a line
    // of its own. It is refused before it can be stored.
    EXPECT_FALSE(write_mail_credentials(dir.path(), {"a", "line\nbreak", "c", "d", 1}).ok());
    test::write_text(dir / "key.key", "broken");
    // A damaged key is treated differently from a missing one: it is reported as an error and left
    // in place, not replaced by a new key.
    EXPECT_FALSE(ensure_mail_store(dir.path(), settings).ok());
    EXPECT_EQ(test::read_text(dir / "key.key"), "broken");  // never overwritten

    // No value reached the log.
    logging::flush();
    const auto log = test::read_text(dir / "logs" / "app.log");
    for (const auto* v : {&demo->login, &demo->password, &demo->server})
        EXPECT_EQ(log.find(*v), std::string::npos) << *v;
}

TEST(credentials, installation_settings_errors) {
    test::temp_dir dir;
    test::write_text(dir / "s.json", "{\"login\": \"a\", \"password\": \"b\", \"sender\": \"c\", \"server\": \"d\"}");
    // The port is missing from the settings.
    EXPECT_FALSE(read_mail_settings(dir / "s.json").ok());
    test::write_text(dir / "s.json", "{\"login\": \"a\", \"password\": \"b\", \"sender\": \"c\", \"server\": \"d\", \"port\": \"25\"}");
    // A port written as a JSON string is accepted and converted.
    EXPECT_EQ(read_mail_settings(dir / "s.json")->port, 25);
    test::write_text(dir / "s.json", "[1]");
    // Well-formed JSON is not enough; the top level has to be an object.
    EXPECT_FALSE(read_mail_settings(dir / "s.json").ok());
    // There is no store in the folder yet, so the settings are needed to create one and their
    // absence is an error.
    EXPECT_FALSE(ensure_mail_store(dir.path(), dir / "missing.json").ok());
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits next to the nine access bits, so a
// comparison with 0600 also requires those three to be off.
unsigned mode_bits(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 07777; }

TEST(credentials, secrets_are_0600_in_a_0700_folder_after_a_start_and_a_resave) {
    test::temp_dir dir;
    const auto settings = fs::path(STATION_SOURCE_DATA) / "files" / std::string(mail_settings_relative_path);
    const auto files = dir / "files";
    fs::create_directories(files);
    // The folder starts out wider than wanted, so the 0700 found below must have been set by
    // ensure_mail_store.
    fs::permissions(files, static_cast<fs::perms>(0755));
    logging::setup_logging(dir / "logs", false);
    ASSERT_TRUE(ensure_mail_store(files, settings).ok());
    EXPECT_EQ(mode_bits(files / "key.key"), 0600u);
    EXPECT_EQ(mode_bits(files / "mail_credentials.encrypted"), 0600u);
    EXPECT_EQ(mode_bits(files), 0700u);
    // Saving again must not bring back the default mode of a newly created file.
    ASSERT_TRUE(write_mail_credentials(files, {"a", "b", "c", "d", 25}).ok());
    EXPECT_EQ(mode_bits(files / "mail_credentials.encrypted"), 0600u);

    // Wider modes found at a start are narrowed, with a warning naming the file and its mode.
    fs::permissions(files / "key.key", static_cast<fs::perms>(0644));
    fs::permissions(files, static_cast<fs::perms>(0755));
    const auto warnings = check_secret_modes(files);
    // The folder is reported first and then the key. The credentials file still has 0600 and gives
    // no warning.
    ASSERT_EQ(warnings.size(), 2u);
    // The text gives the mode that was found, although the folder has been narrowed by the time
    // the warning is read.
    EXPECT_NE(warnings[0].find("mode 0755"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("key.key"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[1].find("mode 0644"), std::string::npos) << warnings[1];
    EXPECT_EQ(mode_bits(files / "key.key"), 0600u);
    EXPECT_EQ(mode_bits(files), 0700u);
    // A second call finds nothing to narrow, so the warnings do not repeat at each start.
    EXPECT_TRUE(check_secret_modes(files).empty());
}

TEST(file_keys, a_file_written_with_the_old_key_still_loads_after_the_key_changed) {
    test::temp_dir dir;
    // Two separate trees: the installation, which supplies the key, and the user's folder, into
    // which provision_files brings it.
    const app_paths paths = compute_paths(dir / "install", dir / "local");
    const auto key_a = fernet::generate_key(), key_b = fernet::generate_key();
    const auto install_key = paths.SOURCE_FILES / std::string(file_key_relative_path);
    const auto user_key = paths.FILES_DIR / std::string(file_key_relative_path);
    test::write_text(install_key, fernet::key_text(key_a));
    provision_files(paths, nullptr);
    const auto old_file = dir / "old.sepctr";
    // The old file is written with the key read from the user's folder, which at this point is
    // key_a.
    ASSERT_TRUE(seve_file(old_file, read_file_key(user_key).value(), {{"A:", std::int64_t{1}}}, {380.0}, {0.5}).ok());

    test::write_text(install_key, fernet::key_text(key_b));  // the installation gets a new key
    // This stands for the next start: the user's key becomes key_b, and key_a is kept as an
    // earlier key instead of being lost.
    provision_files(paths, nullptr);
    const auto key = read_file_key(user_key);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, key_b);
    // Only the current key is passed here, yet load_file also finds the earlier ones. An explicit
    // file_keys(key_b, {}) says that there are none, and fails below.
    auto m = load_file(old_file, *key);
    ASSERT_TRUE(m.ok()) << m.err().what();
    EXPECT_EQ(m->values, std::vector<double>{0.5});
    auto ring = read_file_keys(user_key);
    ASSERT_TRUE(ring.ok());
    ASSERT_EQ(ring->earlier.size(), 1u);
    EXPECT_EQ(ring->earlier[0], key_a);
    EXPECT_TRUE(load_file(old_file, *ring).ok());
    // Without the earlier keys the file is closed to the new key, so the ring is what opened it.
    EXPECT_FALSE(load_file(old_file, file_keys(key_b, {})).ok());

    // A save always uses the current key.
    const auto new_file = dir / "new.sepctr";
    ASSERT_TRUE(seve_file(new_file, *key, {}, {380.0}, {1.0}).ok());
    // Each key is tried alone, with an empty list of earlier keys, so the result shows which one
    // the file was saved with.
    EXPECT_TRUE(load_file(new_file, file_keys(key_b, {})).ok());
    EXPECT_FALSE(load_file(new_file, file_keys(key_a, {})).ok());

    // The calibration information follows the same keys.
    calibration_info c = demo_calibration();
    const auto calib = dir / "cal";
    fs::create_directories(calib);
    // Written with the old key and without a default file beside it, so the load can only succeed
    // by opening this file with key_a.
    ASSERT_TRUE(write_calibration_info(calib / std::string(calibration_custom_name), key_a, c).ok());
    EXPECT_TRUE(load_calibration_info(calib, *key).ok());
}

TEST(spectrum_table, the_csv_export_and_two_column_tables) {
    const info_list info = {{"Date:", std::string("2026-06-18")}, {"Time [us]:", std::int64_t{40000}},
                            {"Note:", std::string("a;b \"q\"")}};
    const std::vector<double> wl = {379.0, 380.0, 380.5}, values = {0.0123, 1e-05, 2.5};
    auto t = parse_spectrum_table(measurement_csv(info, wl, values));
    ASSERT_TRUE(t.ok()) << t.err().what();
    EXPECT_TRUE(t->station_export);
    EXPECT_EQ(t->wavelengths, wl);
    EXPECT_EQ(t->values, values);
    ASSERT_EQ(t->info.size(), 3u);
    // CSV carries no types, so the integer 40000 comes back as a text.
    EXPECT_EQ(std::get<std::string>(t->info[1].value), "40000");
    EXPECT_EQ(std::get<std::string>(t->info[2].value), "a;b \"q\"");

    // The separator and the decimal sign are worked out from the text: 380,0.5 is split at the
    // comma, while in 380;0,5 the comma is the decimal sign. A heading, blank lines, spaces around
    // fields, a byte order mark and lone CR line ends are accepted too. The mark is a literal of
    // its own because its last hex escape would otherwise take in the digits of 380.
    const std::pair<const char*, std::vector<double>> tables[] = {
        {"wavelength,value\n380,0.5\n381,1e-3\n", {0.5, 1e-3}},
        {"380;0,5\r\n381;1,25\r\n", {0.5, 1.25}},
        {"\xEF\xBB\xBF" "380\t0.5\r381\t2\r", {0.5, 2}},
        {"nm;W\n\n380 ; 0.5\n381;2\n", {0.5, 2}},
    };
    for (const auto& [text, expected] : tables) {
        auto r = parse_spectrum_table(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.err().what();
        EXPECT_FALSE(r->station_export);
        EXPECT_EQ(r->values, expected) << text;
    }

    // Errors: line and column, the field quoted short and escaped.
    const std::string long_field = "1" + std::string(10000, 'x') + "\x1b[2J\a";
    // Line and column count from 1, and the column is where the offending field starts: in 381,0,5
    // the third field begins at character 7. Without data rows there is no field to point at and
    // the column is 0; for an empty text the line is 0 as well. 1e999 is spelled like a number but
    // exceeds the range of a double.
    const std::tuple<std::string, std::size_t, std::size_t, const char*> faults[] = {
        {"380,0.5\n381,0,5\n", 2, 7, "more than two columns"},
        {"380;0.5\n381;" + long_field + "\n", 2, 5, "is not a number"},
        {"380;0.5\n381;1e999\n", 2, 5, "not a finite number"},
        {"380;0.5\n381\n", 2, 1, "expected two columns"},
        {"Wavelength[nm];Values [-]\n", 1, 0, "no data rows"},
        {"", 0, 0, "no data rows"},
    };
    for (const auto& [text, line, column, message] : faults) {
        auto r = parse_spectrum_table(text);
        ASSERT_FALSE(r.ok()) << text.substr(0, 40);
        EXPECT_EQ(r.err().line, line) << r.err().what();
        EXPECT_EQ(r.err().column, column) << r.err().what();
        EXPECT_NE(r.err().message.find(message), std::string::npos) << r.err().what();
        // The field alone has over 10000 characters, so this limit holds only if the quotation is
        // cut short.
        EXPECT_LT(r.err().message.size(), 160u);
        // Bytes below 0x20 are control characters; the ESC and BEL of the long field may appear
        // only in escaped form. The cast keeps bytes from 0x80 up from counting as negative.
        for (char ch : r.err().message) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20) << r.err().what();
    }
}

}  // namespace
