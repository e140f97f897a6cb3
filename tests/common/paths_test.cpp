#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using station::test::read_text;
using station::test::write_text;

namespace {

struct provisioning : ::testing::Test {
    station::test::temp_dir dir{"provision"};
    station::app_paths paths = station::compute_paths(dir / "install", dir / "local");
    std::vector<std::string> printed;
    station::print_fn print = [this](const std::string& s) { printed.push_back(s); };

    void SetUp() override {
        write_text(paths.SOURCE_FILES / "Calibration_data/add_file.txt", "1\n127.0.0.1\n1\n0\n0\n0\n");
        write_text(paths.SOURCE_FILES / "Calibration_data/Images/a.png", "png");
        write_text(paths.SOURCE_FILES / "libs/ip_adress.txt", "10.0.0.2");
        write_text(paths.SOURCE_FILES / "libs/measurement_file.key", "installation-key");
        fs::create_directories(paths.SOURCE_FILES / "libs/empty_folder");
    }
};

}  // namespace

TEST(Paths, ConstantsFollowTheRootAndInstallFolder) {
    const auto p = station::compute_paths("/opt/st", "/home/u/.local/share");
    EXPECT_EQ(p.LOCAL_DIR, fs::path("/home/u/.local/share/Tarvik_Spectrometer_G1.33"));
    EXPECT_EQ(p.FILES_DIR, p.LOCAL_DIR / "files");
    EXPECT_EQ(p.SOURCE_FILES, fs::path("/opt/st/files"));
    EXPECT_EQ(p.APP_LOG, p.LOCAL_DIR / "logs/app.log");
    EXPECT_EQ(p.UNHANDLED_LOG, p.LOCAL_DIR / "logs/errors_unhandled.log");
    EXPECT_EQ(p.FAULT_LOG, p.LOCAL_DIR / "logs/faulthandler.log");
}

TEST_F(provisioning, FirstStartCopiesTreeLaterStartsRefreshOnlyAddFileAndRestoreDeleted) {
    station::provision_files(paths, print);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front(), "Pierwsze uruchomienie — kopiuję pliki do LOCALAPPDATA...");
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs/ip_adress.txt"), "10.0.0.2");
    EXPECT_TRUE(fs::is_directory(paths.FILES_DIR / "libs/empty_folder"));
    EXPECT_EQ(fs::last_write_time(paths.FILES_DIR / "Calibration_data/Images/a.png"),
              fs::last_write_time(paths.SOURCE_FILES / "Calibration_data/Images/a.png"));

    // The user edits two files and deletes a third.
    write_text(paths.FILES_DIR / "Calibration_data/add_file.txt", "0\n");
    write_text(paths.FILES_DIR / "libs/ip_adress.txt", "192.168.7.7");
    write_text(paths.FILES_DIR / "libs/measurement_file.key", "stale-key");
    fs::remove(paths.FILES_DIR / "Calibration_data/Images/a.png");

    printed.clear();
    station::provision_files(paths, print);
    EXPECT_EQ(printed.front(), "Sprawdzam brakujące pliki...");
    EXPECT_EQ(read_text(paths.FILES_DIR / "Calibration_data/add_file.txt"), "1\n127.0.0.1\n1\n0\n0\n0\n");
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs/ip_adress.txt"), "192.168.7.7");
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs/measurement_file.key"), "installation-key");
    EXPECT_EQ(read_text(paths.FILES_DIR / "Calibration_data/Images/a.png"), "png");
    const auto src_png = (paths.SOURCE_FILES / "Calibration_data/Images/a.png").string();
    const auto dst_png = (paths.FILES_DIR / "Calibration_data/Images/a.png").string();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Kopiuję brakujący plik: " + src_png + " -> " + dst_png),
              printed.end());
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "Nadpisano: " + (paths.FILES_DIR / "Calibration_data/add_file.txt").string()),
              printed.end());
}

TEST_F(provisioning, MissingSourceIsReportedAndNothingHappens) {
    fs::remove_all(paths.SOURCE_FILES);
    fs::create_directories(paths.FILES_DIR);
    station::copy_missing_files(paths.SOURCE_FILES, paths.FILES_DIR, paths.FILES_DIR, print);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "Źródło nie istnieje: " + paths.SOURCE_FILES.string());
    EXPECT_TRUE(fs::is_empty(paths.FILES_DIR));
}

namespace {

unsigned mode_bits(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 07777; }

}  // namespace

TEST_F(provisioning, ChangedInstallationKeyKeepsTheEarlierOnesAndSecretsStayPrivate) {
    const std::string key_a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string key_b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";
    const std::string key_c = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=";
    write_text(paths.SOURCE_FILES / "libs/measurement_file.key", key_a + "\n");
    write_text(paths.SOURCE_FILES / "libs/mail_settings.json", "{\"password\": \"plain\"}");
    station::provision_files(paths, print);
    const auto user_key = paths.FILES_DIR / "libs/measurement_file.key";
    const auto earlier = paths.FILES_DIR / "libs/measurement_file.key.earlier";
    EXPECT_FALSE(fs::exists(paths.FILES_DIR / "libs/mail_settings.json"));  // never copied
    EXPECT_EQ(mode_bits(user_key), 0600u);
    EXPECT_EQ(mode_bits(user_key.parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(earlier));

    // Same key again (a line end more or less does not count): nothing is kept.
    write_text(paths.SOURCE_FILES / "libs/measurement_file.key", key_a);
    station::provision_files(paths, print);
    EXPECT_FALSE(fs::exists(earlier));

    write_text(paths.SOURCE_FILES / "libs/measurement_file.key", key_b);
    station::provision_files(paths, print);
    EXPECT_EQ(read_text(user_key), key_b);
    EXPECT_EQ(read_text(earlier), key_a + "\n");
    EXPECT_EQ(mode_bits(earlier), 0600u);
    EXPECT_EQ(mode_bits(user_key), 0600u);

    write_text(paths.SOURCE_FILES / "libs/measurement_file.key", key_c);
    station::provision_files(paths, print);
    write_text(paths.SOURCE_FILES / "libs/measurement_file.key", key_a);  // back to an old key
    station::provision_files(paths, print);
    EXPECT_EQ(read_text(user_key), key_a);
    EXPECT_EQ(read_text(earlier), key_c + "\n" + key_b + "\n" + key_a + "\n");
    EXPECT_FALSE(fs::exists(paths.FILES_DIR / "libs/mail_settings.json"));
}

TEST_F(provisioning, CopyOfThePlaintextMailSettingsLeftByAnOlderVersionGoes) {
    write_text(paths.SOURCE_FILES / "libs/mail_settings.json", "{\"password\": \"plain\"}");
    station::provision_files(paths, print);
    write_text(paths.FILES_DIR / "libs/mail_settings.json", "{\"password\": \"plain\"}");  // as an older version left it
    station::provision_files(paths, print);
    EXPECT_FALSE(fs::exists(paths.FILES_DIR / "libs/mail_settings.json"));
    // A file the user changed is theirs: kept.
    write_text(paths.FILES_DIR / "libs/mail_settings.json", "{\"password\": \"mine\"}");
    station::provision_files(paths, print);
    EXPECT_TRUE(fs::exists(paths.FILES_DIR / "libs/mail_settings.json"));
}
