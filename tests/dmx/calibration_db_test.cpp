// The calibrated-fixture database: the file it writes, byte for byte, the lookups and deletions,
// and files that are not what they should be.
#include "dmx/calibration_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "support/temp_dir.h"

namespace station {
namespace {

class calibration_db : public ::testing::Test {
protected:
    // The datetime field is written in local time, so the zone is fixed before a test body opens a
    // database; without it the expected text would depend on the machine. tzset makes the C
    // library reread TZ after the change.
    void SetUp() override {
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
    }
    test::temp_dir dir{"caldb"};
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path file = dir / "calibrated_fixtures.json";
};

TEST_F(calibration_db, first_start_writes_an_empty_array) {
    CalibrationDB db(file);
    EXPECT_TRUE(db.get_all().empty());
    EXPECT_EQ(test::read_text(file), "[]");
}

TEST_F(calibration_db, records_are_written_whole_in_key_order) {
    CalibrationDB db(file);
    // 2025-03-07 13:05:09 UTC is 14:05:09 in Warsaw.
    const auto t = std::chrono::system_clock::from_time_t(1741352709);
    // A time point is formatted as local time, while the string overload in the next call stores
    // its text unchanged, even when it is no date. The whole numbers must keep their ".0" in the
    // file.
    ASSERT_TRUE(db.add_record("C:/profiles/Łódź head.gdtf", "Łódź Head", t, 540.5, 230.0, 1.0));
    ASSERT_TRUE(db.add_record("b.gdtf", "Other", std::string("yesterday, about noon"), 0.1, 1e-05, 2.25));
    EXPECT_EQ(test::read_text(file), R"([
    {
        "filename": "C:/profiles/Łódź head.gdtf",
        "fixture_name": "Łódź Head",
        "datetime": "2025-03-07 14:05:09",
        "pan_range": 540.5,
        "tilt_range": 230.0,
        "step_t": 1.0
    },
    {
        "filename": "b.gdtf",
        "fixture_name": "Other",
        "datetime": "yesterday, about noon",
        "pan_range": 0.1,
        "tilt_range": 1e-05,
        "step_t": 2.25
    }
])");
    // A second database on the same file reads back the same records.
    CalibrationDB again(file);
    ASSERT_EQ(again.get_all().size(), 2u);
    EXPECT_EQ(again.get_all()[1]["datetime"], "yesterday, about noon");
    // Sorted keys would put "datetime" first, so this shows that reading keeps the order in the
    // file.
    EXPECT_EQ(again.get_all()[0].begin().key(), "filename");
}

TEST_F(calibration_db, non_finite_entries_are_refused) {
    CalibrationDB db(file);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no way to write NaN or infinity. Each of the three numbers is spoiled in turn, and
    // a refused record must reach neither memory nor the file.
    EXPECT_FALSE(db.add_record("a", "A", std::string("x"), nan, 1, 1));
    EXPECT_FALSE(db.add_record("a", "A", std::string("x"), 1, inf, 1));
    EXPECT_FALSE(db.add_record("a", "A", std::string("x"), 1, 1, -inf));
    EXPECT_TRUE(db.get_all().empty());
    EXPECT_EQ(test::read_text(file), "[]");
}

TEST_F(calibration_db, lookups_ignore_letter_case_of_latin_letters) {
    CalibrationDB db(file);
    db.add_record("1", "Łódź Head", std::string("d"), 1, 1, 1);
    db.add_record("2", "Other", std::string("d"), 1, 1, 1);
    db.add_record("3", "łódź head", std::string("d"), 1, 1, 1);
    for (const char* name : {"Łódź Head", "łódź head", "ŁÓDŹ HEAD"}) {
        const auto found = db.find_by_fixture(name);
        ASSERT_EQ(found.size(), 2u) << name;
        EXPECT_EQ(found[0]["filename"], "1");
        EXPECT_EQ(found[1]["filename"], "3");
    }
    // Folding changes case but keeps accents, so plain "Lodz" does not match "Łódź".
    EXPECT_TRUE(db.find_by_fixture("Lodz Head").empty());
    // Ÿ (U+0178) folds to ÿ (U+00FF), far from the usual distance of 0x20. The sign × (U+00D7)
    // lies among the capitals but is no letter; adding 0x20 would turn it into ÷.
    EXPECT_EQ(fold_case_utf8("ÀÉÎÕÜŸŻŚĆĘĄŃ×"), "àéîõüÿżśćęąń×");
}

TEST_F(calibration_db, deleting_shifts_later_records_and_rewrites_the_file) {
    CalibrationDB db(file);
    for (const char* n : {"first", "second", "third"}) db.add_record(n, n, std::string("d"), 1, 1, 1);
    // A reference taken before the deletion, so the checks below see the database's own list
    // change.
    auto& live = db.get_all();
    db.delete_record_by_index(1);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1]["fixture_name"], "third");
    const auto before = test::read_text(file);
    // Two records are left, so index 2 is one past the end. Like -1, it must leave both the list
    // and the file alone.
    db.delete_record_by_index(2);
    db.delete_record_by_index(-1);
    EXPECT_EQ(live.size(), 2u);
    EXPECT_EQ(test::read_text(file), before);
    CalibrationDB again(file);
    ASSERT_EQ(again.get_all().size(), 2u);
    EXPECT_EQ(again.get_all()[1]["fixture_name"], "third");
}

TEST_F(calibration_db, unreadable_files_are_kept_and_moved_aside_before_a_write) {
    // In order: an object instead of an array, an array of numbers, an array with one entry that
    // is no object, a broken UTF-8 sequence (C3 needs a continuation byte, and 28 is not one),
    // plain text, and an empty file. One bad entry makes the whole file unreadable.
    const std::string cases[] = {
        "{\"filename\": \"a\"}",
        "[1, 2]",
        "[{\"a\": 1}, \"x\"]",
        "[{\"fixture_name\": \"\xC3\x28\"}]",
        "not json at all",
        "",
    };
    for (const auto& text : cases) {
        std::filesystem::remove(file);
        test::write_text(file, text);
        CalibrationDB db(file);
        EXPECT_TRUE(db.get_all().empty()) << text;
        EXPECT_TRUE(db.unreadable());
        // Opening alone must not touch the file; the first add moves it aside and then writes a
        // fresh array with the one new record.
        EXPECT_EQ(test::read_text(file), text);
        db.add_record("g", "F", std::string("d"), 1, 2, 3);
        ASSERT_FALSE(db.moved_aside().empty());
        EXPECT_EQ(test::read_text(db.moved_aside()), text);
        EXPECT_NE(db.moved_aside().filename().string().find("calibrated_fixtures.json.unreadable-"), std::string::npos);
        CalibrationDB again(file);
        ASSERT_EQ(again.get_all().size(), 1u) << text;
        std::filesystem::remove(db.moved_aside());
    }
}

TEST_F(calibration_db, odd_but_readable_files_load) {
    // A byte-order mark and records of the wrong field types: loaded as they are, never crashing
    // a lookup.
    test::write_text(file, "\xEF\xBB\xBF[{\"fixture_name\": 5, \"pan_range\": \"wide\"}, {\"fixture_name\": \"A\"}]");
    CalibrationDB db(file);
    ASSERT_EQ(db.get_all().size(), 2u);
    EXPECT_FALSE(db.unreadable());
    // The lookup must skip the numeric name 5 and still find "A".
    EXPECT_EQ(db.find_by_fixture("a").size(), 1u);
}

}  // namespace
}  // namespace station
