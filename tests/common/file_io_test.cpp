// Whole-file reads and writes against what a user's disk holds: special files as sources and
// targets, links, modes, the temporaries a killed save leaves, and the excerpts of outside text
// that error messages quote.
#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "common/text_excerpt.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using station::test::read_text;
using station::test::write_text;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(file_io, special_files_are_named_not_read) {
    station::test::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    write_text(dir / "big", std::string(2000, 'x'));
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "fifo", "named pipe"}, {dir / "folder", "a folder"}, {"/dev/zero", "character device"},
        {dir / "missing", "no such file"}, {dir / "big", "file too large"}};
    for (const auto& [path, message] : cases) {
        // A FIFO without a writer would block a plain open; /dev/zero would never end.
        auto r = station::read_file(path, 1000);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_TRUE(contains(r.err().message, message)) << r.err().message;
    }
    EXPECT_EQ(station::read_file(dir / "big", 2000).value().size(), 2000u);
    EXPECT_EQ(*station::special_file_kind(dir / "fifo"), "a named pipe (FIFO)");
    EXPECT_FALSE(station::special_file_kind(dir / "big"));
}

TEST(file_io, saving_refuses_special_targets_and_follows_links_to_files) {
    station::test::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink("/dev/null", dir / "to_null");
    const std::pair<fs::path, const char*> refused[] = {{dir / "fifo", "a named pipe (FIFO)"},
                                                        {dir / "folder", "a folder"},
                                                        {"/dev/null", "a character device"},
                                                        {dir / "to_null", "a character device"},
                                                        {dir / "dangling", "a symbolic link to nothing"}};
    for (const auto& [target, message] : refused) {
        auto s = station::write_file_atomic(target, "data");
        ASSERT_FALSE(s.ok()) << target;
        EXPECT_TRUE(contains(s.err().message, message)) << s.err().message;
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A link to a regular file: the file gets the data, the link stays a link.
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "m.sepctr", "old");
    fs::create_symlink(dir / "real" / "m.sepctr", dir / "link.sepctr");
    ASSERT_TRUE(station::write_file_atomic(dir / "link.sepctr", "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.sepctr"));
    EXPECT_EQ(read_text(dir / "real" / "m.sepctr"), "new");
    // Only the target file was written: nothing else in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

TEST(file_io, a_replaced_file_keeps_its_mode_and_secrets_are_0600) {
    station::test::temp_dir dir;
    const auto f = dir / "m.sepctr";
    for (const unsigned mode : {0600u, 0640u, 0604u}) {
        write_text(f, "x");
        fs::permissions(f, static_cast<fs::perms>(mode));
        ASSERT_TRUE(station::write_file_atomic(f, "again").ok());
        EXPECT_EQ(mode_of(f), mode);
        EXPECT_EQ(read_text(f), "again");
    }
    const auto secret = dir / "key.key";
    write_text(secret, "old");
    fs::permissions(secret, static_cast<fs::perms>(0644));
    ASSERT_TRUE(station::write_secret_file(secret, "k").ok());
    EXPECT_EQ(mode_of(secret), 0600u);
    ASSERT_TRUE(station::write_secret_file(dir / "new.key", "k").ok());
    EXPECT_EQ(mode_of(dir / "new.key"), 0600u);

    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    EXPECT_EQ(station::restrict_mode(dir.path(), 0700), std::optional<unsigned>(0755));
    EXPECT_EQ(mode_of(dir.path()), 0700u);
    EXPECT_FALSE(station::restrict_mode(dir.path(), 0700));  // never widened, nothing to narrow
}

TEST(file_io, stale_temporaries_of_killed_saves_go_at_the_next_save) {
    station::test::temp_dir dir;
    const std::string own = std::to_string(::getpid());
    const std::string gone = std::to_string(INT_MAX - 1);  // no such process
    const std::string stale_name = ".m.sepctr.tmp" + gone + "_3_123456";
    const std::string live_name = ".other.csv.tmp1_0_5";        // process 1 runs; a recent file
    const std::string own_name = ".m.sepctr.tmp" + own + "_9_1";  // another save of this process
    const std::string user_name = ".notes.tmp";                   // not our pattern
    for (const auto& n : {stale_name, live_name, own_name, user_name}) write_text(dir / n, "partial");
    EXPECT_TRUE(station::is_temporary_sibling_name(stale_name));
    EXPECT_FALSE(station::is_temporary_sibling_name(user_name));
    EXPECT_FALSE(station::is_temporary_sibling_name(".tmp1_2_3"));

    ASSERT_TRUE(station::write_file_atomic(dir / "m.sepctr", "saved").ok());
    EXPECT_FALSE(fs::exists(dir / stale_name));
    EXPECT_TRUE(fs::exists(dir / live_name));
    EXPECT_TRUE(fs::exists(dir / own_name));
    EXPECT_TRUE(fs::exists(dir / user_name));
    EXPECT_EQ(read_text(dir / "m.sepctr"), "saved");
}

TEST(file_io, descriptors_are_closed_on_every_path) {
    station::test::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        (void)station::write_file_atomic(dir / "fifo", "x");
        (void)station::write_file_atomic(dir / "no_folder" / "f", "x");
        (void)station::write_file_atomic(dir / "f", "x");
        (void)station::read_file(dir / "fifo");
        (void)station::read_file(dir / "folder");
        (void)station::read_file(dir / "f", 0);
        (void)station::read_file(dir / "f");
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(text_excerpt, at_most_60_characters_escaped) {
    using station::escaped_excerpt;
    EXPECT_EQ(station::quoted_excerpt("abc"), "'abc'");
    EXPECT_EQ(escaped_excerpt(std::string(100, 'x')), std::string(60, 'x') + "...");
    EXPECT_EQ(escaped_excerpt(std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(escaped_excerpt(std::string("a\x1b[2J\a\0b", 8)), "a\\x1b[2J\\x07\\x00b");
    EXPECT_EQ(escaped_excerpt("tab\there\nnext\\"), "tab\\there\\nnext\\\\");
    EXPECT_EQ(escaped_excerpt("Zażółć \xff"), "Zażółć \\xff");   // UTF-8 kept, a stray byte escaped
    EXPECT_EQ(escaped_excerpt("\xc2\x9b"), "\\xc2\\x9b");       // a C1 control (CSI) escaped
    EXPECT_EQ(escaped_excerpt("ąęó", 2), "ąę...");
    const std::string huge = "value '" + std::string(50u << 20, 'y') + "' is not a number\x07";
    const std::string line = station::one_line_message(huge, 400);
    EXPECT_LE(line.size(), 420u);
    EXPECT_EQ(line.find('\a'), std::string::npos);
    EXPECT_TRUE(contains(line, " ... "));
    EXPECT_TRUE(contains(line, "is not a number\\x07"));
    EXPECT_EQ(station::one_line_message("short\r\nmessage"), "short\\r\\nmessage");
}

}  // namespace
