// The measurement container: round trips, the exact plaintexts, files written by an independent
// implementation (fixtures), and every way a load must fail without crashing or replacing anything.
#include "files/container.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/literal.h"
#include "files/sqlite.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using namespace station::files;
namespace fs = std::filesystem;

const fs::path data_dir = fs::path(STATION_TEST_DATA) / "files";

// Reads the fixture key again at each call, so no key object is shared between tests.
fernet::key test_key() { return read_file_key(data_dir / "test.key").value(); }

// One row at least for text, integer and boolean; tests that need a real add it themselves. The
// std::string and int64_t wrappers name the held type outright instead of leaving it to conversion
// from a literal. The labels are compared character for character further down, so their spelling,
// "wavelenght" included, is part of the expected data.
info_list example_info() {
    return {{"Date:", std::string("2026-06-18")}, {"Time:", std::string("9_5")},
            {"Channel:", std::string("Channel 2")}, {"Time [us]:", std::int64_t{40000}},
            {"Delete dark:", true},               {"Calibration:", true},
            {"Denoising:", false},                {"Dominant wavelenght:", std::int64_t{452}}};
}

// Steps of 1 from `first`: grid(350.0, 500) runs from 350 to 849.
std::vector<double> grid(double first, std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = first + static_cast<double>(i);
    return v;
}

// Compares bytes because == calls 0.0 and -0.0 equal, and a lost sign must show. The size is
// tested first so that memcmp stays inside both arrays; the test for empty is there because data()
// may be null then, which memcmp does not allow.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Decrypts one entry without parsing it, so a test can look at the exact stored text that
// load_file would turn into numbers.
std::string plaintext(const fs::path& file, std::string_view name) {
    const auto rows = read_entries(file).value();
    for (const auto& e : rows)
        if (e.name == name) return fernet::decrypt(test_key(), e.content).value();
    // ADD_FAILURE marks the test as failed but does not leave the function, so an empty text is
    // returned and the caller's comparison goes on.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

TEST(container, round_trip_keeps_types_and_every_bit) {
    test::temp_dir dir;
    const auto file = dir / "m.sepctr";
    info_list info = example_info();
    info.push_back({"Gain:", 0.1 + 0.2});
    // Both kinds of quote, a backslash, a line break and non-ASCII letters: characters that a
    // quoted notation must escape or carry through unchanged.
    info.push_back({"Note:", std::string("it's \"x\" \\ µ° Zażółć\n")});
    info.push_back({"Zero:", -0.0});
    // The ends of the range of double: the smallest positive value, the largest finite one and
    // negative zero. 1e-5 and 1e16 are magnitudes at which Python's notation changes to an
    // exponent.
    std::vector<double> values = {0.0123, 5e-324, 1.7976931348623157e308, -0.0, 1e-5, 1e16, 0.1 + 0.2};
    // 493 more make 500, to match the grid below. The exponent i % 9 - 4 runs from -4 to 4, which
    // mixes magnitudes and signs.
    for (int i = 0; i < 493; ++i) values.push_back(std::sin(i) * std::pow(10.0, i % 9 - 4));
    const auto wl = grid(350.0, 500);
    ASSERT_TRUE(seve_file(file, test_key(), info, wl, values).ok());
    auto m = load_file(file, test_key());
    ASSERT_TRUE(m.ok()) << m.err().what();
    EXPECT_EQ(m->info, info);
    // Bits and not ==, since the values hold a -0.0 that must keep its sign.
    EXPECT_TRUE(same_bits(m->wavelengths, wl));
    EXPECT_TRUE(same_bits(m->values, values));
    // Checks the held type directly: an integer must not come back as a real, nor True as the
    // number 1.
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(m->info[3].value));
    EXPECT_TRUE(std::holds_alternative<bool>(m->info[4].value));
}

TEST(container, plaintexts_are_the_notation_character_for_character) {
    test::temp_dir dir;
    const auto file = dir / "m.sepctr";
    ASSERT_TRUE(seve_file(file, test_key(), example_info(), {380.0, 381.0, 382.5}, {0.0123, 1e-05, 0.0}).ok());
    // The notation is that of a Python list: text in single quotes, True and False with a capital,
    // one space after each comma. Whole reals keep ".0", and 1e-05 has a two-digit exponent.
    EXPECT_EQ(plaintext(file, "Info List"),
              "[['Date:', '2026-06-18'], ['Time:', '9_5'], ['Channel:', 'Channel 2'], ['Time [us]:', 40000], "
              "['Delete dark:', True], ['Calibration:', True], ['Denoising:', False], ['Dominant wavelenght:', 452]]");
    EXPECT_EQ(plaintext(file, "Wavelenghts"), "[380.0, 381.0, 382.5]");
    EXPECT_EQ(plaintext(file, "Values"), "[0.0123, 1e-05, 0.0]");
    // The order of the rows is fixed for files we write, although load_file looks entries up by
    // name and accepts others.
    const auto rows = read_entries(file).value();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Info List");
    EXPECT_EQ(rows[1].name, "Wavelenghts");
    EXPECT_EQ(rows[2].name, "Values");
}

TEST(container, saving_again_replaces_the_file_with_three_rows) {
    test::temp_dir dir;
    const auto file = dir / "m.sepctr";
    ASSERT_TRUE(seve_file(file, test_key(), example_info(), grid(340, 511), grid(0, 511)).ok());
    // The second save is far smaller than the first and has no info, so any row or number left
    // over from the 511 points would show below.
    ASSERT_TRUE(seve_file(file, test_key(), {}, {1.0}, {2.0}).ok());
    EXPECT_EQ(read_entries(file)->size(), 3u);
    const auto m = load_file(file, test_key()).value();
    EXPECT_TRUE(m.info.empty());
    EXPECT_EQ(m.wavelengths, std::vector<double>{1.0});
    // Nothing but the file is left in the folder (no temporary or journal files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(container, refused_save_leaves_the_old_file) {
    test::temp_dir dir;
    const auto file = dir / "m.sepctr";
    ASSERT_TRUE(seve_file(file, test_key(), example_info(), {1.0}, {2.0}).ok());
    // The whole file as bytes. The comparison further down covers the three refusals between them
    // at once.
    const auto before = test::read_text(file);
    // NaN has no literal in the notation. The refusal has to come before the old file is touched.
    auto s = seve_file(file, test_key(), {}, {1.0}, {std::nan("")});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.err().message.find("not a finite number"), std::string::npos) << s.err().message;
    // The byte 0xff cannot occur in UTF-8, so this text is not valid; the next line tries infinity
    // as an info value.
    EXPECT_FALSE(seve_file(file, test_key(), {{"Bad:", std::string("\xff")}}, {}, {}).ok());
    EXPECT_FALSE(seve_file(file, test_key(), {{"Inf:", HUGE_VAL}}, {}, {}).ok());
    EXPECT_EQ(test::read_text(file), before);
    // Saving does not create missing folders.
    EXPECT_FALSE(seve_file(dir / "no_such_folder" / "m.sepctr", test_key(), {}, {}, {}).ok());
}

TEST(container, reads_files_of_an_independent_implementation) {
    std::ifstream in(data_dir / "python_measurement.json");
    const auto expected = nlohmann::json::parse(in);
    auto m = load_file(data_dir / "python_measurement.sepctr", test_key());
    ASSERT_TRUE(m.ok()) << m.err().what();
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(m->info.size(), expected["info"].size());
    for (std::size_t i = 0; i < m->info.size(); ++i) {
        const auto& row = expected["info"][i];
        EXPECT_EQ(m->info[i].label, row[0].get<std::string>());
        const auto& v = row[1];
        const auto& got = m->info[i].value;
        // The JSON type of the expected value chooses the type to ask for. std::get throws when
        // another one is held, so a wrong type fails the test even where the numbers would be
        // equal.
        if (v.is_boolean())
            EXPECT_EQ(std::get<bool>(got), v.get<bool>()) << i;
        else if (v.is_number_integer())
            EXPECT_EQ(std::get<std::int64_t>(got), v.get<std::int64_t>()) << i;
        else if (v.is_number_float()) {
            const double a = std::get<double>(got);
            const double b = v.get<double>();
            // A byte comparison again, so that the last digit and the sign of zero count.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
        } else
            EXPECT_EQ(std::get<std::string>(got), v.get<std::string>()) << i;
    }
    EXPECT_TRUE(same_bits(m->wavelengths, expected["wavelengths"].get<std::vector<double>>()));
    EXPECT_TRUE(same_bits(m->values, expected["values"].get<std::vector<double>>()));

    // Written back by us, the plaintexts equal the other implementation's character for character.
    test::temp_dir dir;
    // Plaintexts are compared and not file bytes: Fernet puts a random IV and a timestamp into
    // each token, so two encryptions of the same text differ.
    ASSERT_TRUE(seve_file(dir / "back.sepctr", test_key(), *m).ok());
    for (const auto name : {"Info List", "Wavelenghts", "Values"})
        EXPECT_EQ(plaintext(dir / "back.sepctr", name), plaintext(data_dir / "python_measurement.sepctr", name)) << name;
}

TEST(container, tuples_any_order_extra_entries_and_blank_arrays) {
    auto m = load_file(data_dir / "python_tuples_and_order.sepctr", test_key());
    ASSERT_TRUE(m.ok()) << m.err().what();
    EXPECT_EQ(m->info, (info_list{{"A:", std::int64_t{1}}, {"B:", std::string("x")}}));
    EXPECT_EQ(m->wavelengths, (std::vector<double>{380, 381, 382}));
    EXPECT_EQ(m->values, (std::vector<double>{1, 2.5, -3}));
    auto b = load_file(data_dir / "python_blank_wavelengths.sepctr", test_key());
    ASSERT_TRUE(b.ok()) << b.err().what();
    EXPECT_EQ(b->wavelengths, (std::vector<double>{380, 381, 382.5}));
    EXPECT_EQ(b->values, (std::vector<double>{0.1, 0.2, 0.3}));

    // A missing entry gives an empty list.
    test::temp_dir dir;
    // write_entries stores rows as given, which makes a container that seve_file would not: one
    // entry and no others. The text "[1]" holds an integer, and the list must still deliver the
    // real 1.0.
    ASSERT_TRUE(write_entries(dir / "only_values.sepctr", {{"Values", fernet::encrypt(test_key(), "[1]")}}).ok());
    auto only = load_file(dir / "only_values.sepctr", test_key());
    ASSERT_TRUE(only.ok()) << only.err().what();
    EXPECT_TRUE(only->info.empty());
    EXPECT_TRUE(only->wavelengths.empty());
    EXPECT_EQ(only->values, std::vector<double>{1});
}

TEST(container, faulty_files_fail_with_a_clear_error) {
    // Fixture and a fragment of the expected message. The cases fail at successive depths: opening
    // the file, finding the table, the signature of a token, the parsing of the decrypted text and
    // the shape of the info rows.
    const std::pair<const char*, const char*> cases[] = {
        {"not_sqlite.sepctr", "not a measurement file"},
        {"no_data_table.sepctr", "no such table: data"},
        {"wrong_key.sepctr", "signature does not match"},
        {"tampered_token.sepctr", "entry 'Values'"},
        {"not_literal.sepctr", "unknown name '__import__'"},
        {"info_not_pairs.sepctr", "not a (label, value) pair"},
        {"does_not_exist.sepctr", "no such file"},
    };
    for (const auto& [name, message] : cases) {
        const auto path = data_dir / name;
        // The list includes a file that does not exist, so its contents can be read only after
        // this check.
        const bool existed = fs::exists(path);
        const auto before = existed ? test::read_text(path) : std::string();
        auto m = load_file(path, test_key());
        ASSERT_FALSE(m.ok()) << name;
        EXPECT_NE(m.err().message.find(message), std::string::npos) << name << ": " << m.err().message;
        // The message must also name the file, so that a user who opened several knows which one
        // failed.
        EXPECT_NE(m.err().message.find(name), std::string::npos) << m.err().message;
        if (existed) {
            EXPECT_EQ(test::read_text(path), before) << name;
        }
        // SQLite's rollback journal would lie beside the database under this name; a failed load
        // must not leave one.
        EXPECT_FALSE(fs::exists(path.string() + "-journal"));
    }
    test::temp_dir dir;
    fs::create_directory(dir / "folder.sepctr");
    EXPECT_FALSE(load_file(dir / "folder.sepctr", test_key()).ok());
    test::write_text(dir / "empty.sepctr", "");
    EXPECT_FALSE(load_file(dir / "empty.sepctr", test_key()).ok());  // an empty database has no table
    // Truncated database files.
    const auto good = test::read_text(data_dir / "python_measurement.sepctr");
    // Cuts at telling places: 100 bytes is just the SQLite header, 4096 its default page size,
    // 5000 falls inside a page, and size - 1 lacks a single byte at the end, which must be noticed
    // too.
    for (std::size_t n : {std::size_t(100), std::size_t(4096), std::size_t(5000), good.size() - 1}) {
        test::write_text(dir / "cut.sepctr", good.substr(0, n));
        EXPECT_FALSE(load_file(dir / "cut.sepctr", test_key()).ok()) << n;
    }
}

TEST(container, key_files_and_names) {
    test::temp_dir dir;
    const auto k = fernet::generate_key();
    // Key files made with an editor or echo end in a line break, so the newline must not spoil the
    // key.
    test::write_text(dir / "k.key", fernet::key_text(k) + "\n");
    EXPECT_EQ(read_file_key(dir / "k.key").value(), k);
    test::write_text(dir / "bad.key", "not a key");
    EXPECT_FALSE(read_file_key(dir / "bad.key").ok());
    EXPECT_FALSE(read_file_key(dir / "missing.key").ok());
    // The installation's demo key is a valid key.
    EXPECT_TRUE(read_file_key(fs::path(STATION_SOURCE_DATA) / "files" / std::string(file_key_relative_path)).ok());
    // Both spellings of the extension count. It must be the last one in the name, and upper case
    // is not accepted.
    EXPECT_TRUE(is_measurement_name("a/b.sepctr"));
    EXPECT_TRUE(is_measurement_name("b.spectr"));
    EXPECT_FALSE(is_measurement_name("b.txt"));
    EXPECT_FALSE(is_measurement_name("b.sepctr.txt"));
    EXPECT_FALSE(is_measurement_name("b.SEPCTR"));
}

TEST(container, info_date_and_time_texts) {
    // The expected texts are Warsaw local time; set it here so that the test does not depend on the runner.
    ::setenv("TZ", "Europe/Warsaw", 1);
    ::tzset();
    // 2026-06-18 09:05:07 in Warsaw (CEST, UTC+2); tests run with TZ=Europe/Warsaw.
    const auto t = std::chrono::system_clock::from_time_t(1781766307);
    // The moment is 07:05:07 UTC, two hours behind Warsaw summer time. The time text has no
    // leading zeros and no seconds, so 09:05:07 gives "9_5".
    EXPECT_EQ(info_date_text(t), "2026-06-18");
    EXPECT_EQ(info_time_text(t), "9_5");
}

// A database file made with SQL, as a hostile or foreign program would make it.
void make_db(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    // sqlite3_exec runs all the statements in the text and stops at the first error.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    // The message belongs to SQLite and is null on success, so it is copied before being freed.
    // Freeing and closing come before the ASSERT because a failing ASSERT returns from the
    // function at once and would leave the database open.
    const std::string why = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

// Three valid encrypted rows as SQL. The hostile cases add one odd feature to them, so that the
// refusal can be traced to that feature and not to a broken container.
std::string good_rows_sql() {
    const auto rows = measurement_entries(test_key(), example_info(), {380.0, 381.0}, {0.5, 0.25}).value();
    std::string sql = "CREATE TABLE data (id INTEGER PRIMARY KEY, name TEXT, encrypted_content BLOB);";
    // Tokens are URL-safe base64 and the entry names have no quotes, so both fit into an SQL
    // literal unescaped. SQLite numbers the rows 1 to 3 in the order inserted, which the long_name
    // case relies on.
    for (const auto& e : rows) sql += "INSERT INTO data (name, encrypted_content) VALUES ('" + e.name + "', '" + e.content + "');";
    return sql;
}

// Counts the direct entries of a folder, whatever their kind, so a leftover temporary, journal or
// -wal file shows up as a difference.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(container, hostile_files_are_refused_before_they_cost_anything) {
    test::temp_dir dir;
    // LIMIT ends the recursion after 1000 rows. Read in full, the rows would come to 250 GB, while
    // the file stores just the text of the query.
    const std::string thousand_rows =
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT 1000) SELECT 'Values', "
        "zeroblob(250000000) FROM c";
    struct hostile {
        const char* name;
        std::string sql;
        const char* message;
    };
    // File name, SQL and expected message. In long_name, hex() turns 2000 zero bytes into 4000
    // characters, which gives a name of 4006 with "Values" in front.
    const hostile cases[] = {
        // A 4 kB file whose view hands out 1000 blobs of 250 MB.
        {"view.sepctr", "CREATE VIEW data (name, encrypted_content) AS " + thousand_rows + ";", "holds a view"},
        {"trigger.sepctr", good_rows_sql() + "CREATE TRIGGER t AFTER INSERT ON data BEGIN SELECT 1; END;",
         "holds a trigger"},
        {"wal.sepctr", good_rows_sql() + "PRAGMA journal_mode=WAL;", "WAL mode"},
        {"no_table.sepctr", "CREATE TABLE other (x);", "no such table: data"},
        {"duplicate.sepctr", good_rows_sql() + "INSERT INTO data (name, encrypted_content) SELECT name, "
                                               "encrypted_content FROM data WHERE name = 'Values';",
         "hold the same part"},
        {"long_name.sepctr", good_rows_sql() + "UPDATE data SET name = 'Values' || hex(zeroblob(2000)) WHERE id = 3;",
         "too long"},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        make_db(file, c.sql);
        std::error_code ec;
        // Leaves the main file alone in the folder. The WAL mode is recorded in its header, so
        // load_file can still tell. The overload with `ec` does not throw, and files that are not
        // there are no error.
        fs::remove(file.string() + "-wal", ec);
        fs::remove(file.string() + "-shm", ec);
        const auto before = test::read_text(file);
        // Counted after the removals above, as otherwise the difference would be taken from the
        // wrong state. Files of earlier rounds are still in the folder, so the count grows by one
        // per case.
        const std::size_t files_before = entries_in(dir.path());
        auto m = load_file(file, test_key());
        ASSERT_FALSE(m.ok()) << c.name;
        EXPECT_NE(m.err().message.find(c.message), std::string::npos) << c.name << ": " << m.err().message;
        // Read-only for real: the file is as it was and nothing appeared beside it.
        EXPECT_EQ(test::read_text(file), before) << c.name;
        EXPECT_EQ(entries_in(dir.path()), files_before) << c.name;
    }

    // A virtual table, where this SQLite has one to make.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "virtual.sepctr").c_str(), &db), SQLITE_OK);
        // FTS4 is a build option of SQLite. Where it is left out the statement fails, `made` is
        // false and the check is skipped.
        const bool made = sqlite3_exec(db, "CREATE VIRTUAL TABLE data USING fts4(name, encrypted_content);", nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (made) {
            auto m = load_file(dir / "virtual.sepctr", test_key());
            ASSERT_FALSE(m.ok());
            EXPECT_NE(m.err().message.find("virtual table"), std::string::npos) << m.err().message;
        }
    }

    // A file larger than any container is refused by its size, before it is read.
    {
        std::ofstream(dir / "huge.sepctr").close();
        // One byte over the limit is the smallest size to refuse. resize_file extends the empty
        // file without writing data, so on file systems with sparse files it takes hardly any
        // space.
        fs::resize_file(dir / "huge.sepctr", max_container_bytes + 1);
        auto m = load_file(dir / "huge.sepctr", test_key());
        ASSERT_FALSE(m.ok());
        EXPECT_NE(m.err().message.find("file too large"), std::string::npos) << m.err().message;
    }
    // Special files are named.
    ASSERT_EQ(::mkfifo((dir / "fifo.sepctr").c_str(), 0600), 0);
    // As with the program's own commands, a plain open of a pipe without a writer would block, so
    // load_file has to find out the type first.
    for (const auto& [path, message] : {std::pair{dir / "fifo.sepctr", "named pipe"},
                                        std::pair{fs::path("/dev/zero"), "character device"}}) {
        auto m = load_file(path, test_key());
        ASSERT_FALSE(m.ok());
        EXPECT_NE(m.err().message.find(message), std::string::npos) << m.err().message;
    }
}

TEST(container, a_wal_file_beside_the_container_changes_nothing) {
    test::temp_dir dir;
    const auto file = dir / "m.sepctr";
    ASSERT_TRUE(seve_file(file, test_key(), example_info(), {380.0}, {0.5}).ok());
    // The -wal of another database with other values, as if left beside it.
    make_db(dir / "other.sepctr", "PRAGMA journal_mode=WAL; CREATE TABLE data (id INTEGER PRIMARY KEY, name TEXT, "
                                  "encrypted_content BLOB); INSERT INTO data (name) VALUES ('Values');");
    sqlite3* keep = nullptr;  // held open so that its -wal stays
    ASSERT_EQ(sqlite3_open((dir / "other.sepctr").c_str(), &keep), SQLITE_OK);
    // Without automatic checkpoints the inserted row stays in the -wal and is not moved into the
    // database.
    ASSERT_EQ(sqlite3_exec(keep, "PRAGMA wal_autocheckpoint=0; INSERT INTO data (name) VALUES ('x');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Must happen while `keep` is open: closing the last connection normally checkpoints the -wal
    // and deletes it. The copy gets the name SQLite would look for beside m.sepctr.
    if (fs::exists(dir / "other.sepctr-wal")) fs::copy_file(dir / "other.sepctr-wal", dir / "m.sepctr-wal");
    sqlite3_close(keep);
    // 32768 bytes is the size of one block of SQLite's shared-memory index, so the length is
    // plausible while the contents are nonsense.
    test::write_text(dir / "m.sepctr-shm", std::string(32768, '\x01'));
    const auto m = load_file(file, test_key());
    ASSERT_TRUE(m.ok()) << m.err().what();
    // The values must come from the container itself; rows taken from the foreign -wal would give
    // something else or an error.
    EXPECT_EQ(m->values, std::vector<double>{0.5});
    EXPECT_EQ(m->info, example_info());
}

TEST(container, writes_refuse_what_no_station_could_read) {
    test::temp_dir dir;
    // Each number is written with 17 characters plus ", ", so a list of 3,000,000 takes about 57
    // MB. Base64 makes that about 76 MB, and the two lists together about 152 MB.
    std::vector<double> many(3'000'000, 0.123456789012345);
    auto s = seve_file(dir / "big.sepctr", test_key(), {}, many, many);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.err().message.find("larger than any station reads"), std::string::npos) << s.err().message;
    // The folder must stay empty: neither a partial container nor a temporary file may remain
    // after the refusal.
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

}  // namespace
