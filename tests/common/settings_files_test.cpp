/*
 * Checks the small text files that hold a station's settings by writing exact bytes into a
 * temporary folder, calling the readers and writers, and comparing the result. The tests cover a
 * row-based file with optional rows, a separate address file, a file naming the results folder,
 * and the address check. The functions share no state except the files, so each test gets its own
 * folder and runs its steps in file order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/settings_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using station::test::read_text;
using station::test::write_text;

TEST(AddFile, RowsDefaultsAndErrors) {
    station::test::temp_dir dir("addfile");
    const auto f = dir / "add_file.txt";

    write_text(f, "1\n");  // one row only: no Wi-Fi, noise-floor dark method
    auto s = station::read_add_file(f);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->service, 1);
    EXPECT_FALSE(s->ip.has_value());
    EXPECT_FALSE(s->wifi);
    EXPECT_FALSE(s->dark_old_method);

    write_text(f, "0,x\r\n10.1.2.3, comment\r\n1\r\n1\r\n0\r\n1\r\n");
    s = station::read_add_file(f);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->service, 0);
    EXPECT_EQ(s->ip.value(), "10.1.2.3");
    EXPECT_TRUE(s->wifi);
    EXPECT_EQ(s->row4, 1);
    EXPECT_EQ(s->row5, 0);
    EXPECT_TRUE(s->dark_old_method);

    write_text(f, "1\n\nbanana\n");  // unreadable optional rows fall back
    s = station::read_add_file(f);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->ip.has_value());
    EXPECT_FALSE(s->wifi);

    // Row 1 has no fallback, unlike the optional rows above. The last string stops at its NUL as a
    // C string, so just the bytes FF FE count.
    for (const char* bad : {"yes\n1\n", "", "1.5\n", "\xff\xfe\x00"}) {
        write_text(f, bad);
        auto r = station::read_add_file(f);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.err().message.find("row 1"), std::string::npos);
    }
    EXPECT_FALSE(station::read_add_file(dir / "missing.txt").ok());
}

TEST(AddFile, WriterKeepsReservedRowsAndSetIpSurvivesRefresh) {
    station::test::temp_dir dir("addfile_w");
    const auto add = dir / "add_file.txt";
    const auto ip = dir / "ip_adress.txt";
    write_text(add, "1\n10.0.0.1\n1\n1\n1\n0\n");
    auto s = station::read_add_file(add).value();
    // The address argument replaces row 2, while rows 4 and 5 must come back as they were read.
    ASSERT_TRUE(station::write_add_file(add, s, "192.168.4.20").ok());
    ASSERT_TRUE(station::write_ip_file(ip, "192.168.4.20").ok());
    EXPECT_EQ(read_text(add), "1\n192.168.4.20\n1\n1\n1\n0\n");
    EXPECT_EQ(read_text(ip), "192.168.4.20");

    // The installation copy replaces add_file.txt at the next start; the address file still wins.
    write_text(add, "1\n10.0.0.1\n1\n0\n0\n0\n");
    EXPECT_EQ(station::read_ip_file(ip).value(), "192.168.4.20");
    EXPECT_FALSE(station::read_ip_file(dir / "none.txt").has_value());
}

TEST(ResultsFolder, FallsBackToDocumentsAndRewritesThePathFile) {
    station::test::temp_dir dir("paths");
    const auto docs = dir / "Documents";
    const auto file = dir / "setting_path.txt";
    write_text(file, (dir / "gone").string());
    EXPECT_EQ(station::resolve_results_folder(file, docs, true), docs);
    EXPECT_EQ(read_text(file), docs.string());
    EXPECT_TRUE(fs::is_directory(docs / "Tarvik"));

    const auto chosen = dir / "results";
    fs::create_directories(chosen);
    // The line end must be stripped, or the path would name a folder that does not exist.
    write_text(file, chosen.string() + "\n");
    EXPECT_EQ(station::resolve_results_folder(file, docs, true), chosen);
    EXPECT_TRUE(fs::is_directory(chosen / "Tarvik"));

    const auto absent = dir / "no_such_dir/setting_path.txt";
    EXPECT_EQ(station::resolve_results_folder(absent, docs, false), docs);
    EXPECT_FALSE(fs::exists(absent));
}

TEST(IpValidation, AcceptsIPv4AndIPv6Only) {
    for (const char* good : {"192.168.1.10", "127.0.0.1", "::1", "fe80::1", "2001:db8::42"})
        EXPECT_TRUE(station::is_valid_ip(good)) << good;
    // The whole string has to match, so a trailing space or ";rm" after a good address fails.
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "host.local", "1.2.3.4 ", "1.2.3.4;rm", "::g"})
        EXPECT_FALSE(station::is_valid_ip(bad)) << bad;
}
