/*
 * Works out where the user's data and logs live and fills the user's files folder from the
 * installation's. Computing the paths touches no disk; provisioning does the copying and must run
 * in its given order, since the user's present key has to be saved to the list of earlier keys
 * before the installation's key overwrites it. Existing user files are otherwise left alone, apart
 * from one calibration file that is refreshed on later runs and an unchanged copy of the mail
 * settings that is removed. Copies of the key take a separate route that writes them as secret
 * files.
 */
#include "common/paths.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/fernet.h"
#include "common/file_io.h"

namespace station {

namespace {

fs::path home_folder() {
#ifdef _WIN32
    // A variable that is set but empty counts as unset, here and in the lookups below.
    if (const char* p = std::getenv("USERPROFILE"); p && *p) return p;
#endif
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    return fs::current_path();
}

// Copies a file keeping its modification time (as a file copy with metadata would).
void copy_with_times(const fs::path& from, const fs::path& to) {
    // A failed copy throws, but a failure to carry over the time is ignored: the content matters
    // more than the timestamp.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    std::error_code ec;
    const auto t = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, t, ec);
}

// The path must be relative to the root of the copied tree, or the comparison never matches and
// the mail settings would be copied.
bool never_copied(const fs::path& rel) { return rel == fs::path(installation_mail_settings_file); }

// The key reaches the user's folder 0600 from the start, never readable by others in between.
void copy_secret_with_times(const fs::path& from, const fs::path& to) {
    auto text = read_file(from, 4096);
    // Read and write failures are rethrown as filesystem_error, so callers see the same exception
    // type as from a plain copy.
    if (!text) throw fs::filesystem_error(text.err().message, from, to, std::make_error_code(std::errc::io_error));
    if (auto s = write_secret_file(to, *text); !s)
        throw fs::filesystem_error(s.err().message, from, to, std::make_error_code(std::errc::io_error));
    std::error_code ec;
    const auto t = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, t, ec);
}

// Both the tree copy and the single-file overwrite go through here, so the key is never written by
// the ordinary copy. As above, the match needs a path relative to the files folder.
void copy_file_of(const fs::path& rel, const fs::path& from, const fs::path& to) {
    if (rel == fs::path(installation_key_file))
        copy_secret_with_times(from, to);
    else
        copy_with_times(from, to);
}

// Files of the installation that are secrets once in the user's folder.
void protect_user_secrets(const fs::path& files_dir) {
    const fs::path key = files_dir / installation_key_file;
    std::error_code ec;
    if (!fs::exists(key, ec)) return;
    restrict_mode(key.parent_path(), secret_folder_mode);
    restrict_mode(key, secret_file_mode);
    // The list of earlier keys holds keys too, so it gets the same mode as the key itself.
    restrict_mode(key.string() + earlier_keys_suffix, secret_file_mode);
}

// An older version copied the plaintext mail settings into the user's folder: a copy that is the
// same as the installation's holds nothing of the user's and goes.
void remove_copied_mail_settings(const app_paths& paths) {
    const fs::path mine = paths.FILES_DIR / installation_mail_settings_file;
    const fs::path theirs = paths.SOURCE_FILES / installation_mail_settings_file;
    std::error_code ec;
    if (!fs::is_regular_file(mine, ec) || !fs::is_regular_file(theirs, ec)) return;
    auto a = read_file(mine, 1 << 20);
    auto b = read_file(theirs, 1 << 20);
    // Only a byte-for-byte equal copy is removed; one the user has edited stays, and so does one
    // where either file could not be read.
    if (a && b && *a == *b) fs::remove(mine, ec);
}

// Copies what is missing and never replaces an existing file, so running it again only fills gaps.
// Directories are recreated even when empty. A null print_each copies silently.
void copy_tree(const fs::path& src, const fs::path& dst, const print_fn* print_each) {
    fs::create_directories(dst);
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), src);
        const fs::path target = dst / rel;
        if (it->is_directory()) {
            fs::create_directories(target);
        } else if (!never_copied(rel) && !fs::exists(target)) {
            fs::create_directories(target.parent_path());
            copy_file_of(rel, it->path(), target);
            if (print_each && *print_each)
                (*print_each)("Kopiuję brakujący plik: " + it->path().string() + " -> " + target.string());
        }
    }
}

}  // namespace

// Splits at either line-end character, trims blanks and drops empty lines. In "k1\r\nk2" the "\r"
// ends the first line and the "\n" leaves an empty one, which is skipped, so the result is "k1",
// "k2".
std::vector<std::string> split_key_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

// Puts the user's present key at the head of the list of earlier keys when the installation is
// about to bring a different one. True means the list was written; false covers both failure and
// nothing to keep.
bool keep_earlier_key(const fs::path& user_key_file, const fs::path& new_key_file) {
    auto old_text = read_file(user_key_file, 4096);
    auto new_text = read_file(new_key_file, 4096);
    if (!old_text || !new_text) return false;
    const auto old_key = fernet::parse_key(*old_text);
    const auto new_key = fernet::parse_key(*new_text);
    // An unreadable new key does not count as equal, so the old one is still kept in that case.
    if (!old_key || (new_key && *new_key == *old_key)) return false;
    const fs::path list_file = user_key_file.string() + earlier_keys_suffix;
    // The key being retired goes first and its older entry is dropped below: list A, B with
    // present key B becomes B, A. Comparing with the text made by key_text relies on the list
    // having been written in that form.
    std::vector<std::string> keys{fernet::key_text(*old_key)};
    std::error_code ec;
    if (fs::exists(list_file, ec)) {
        auto list = read_file(list_file, 1 << 20);
        if (!list) return false;  // never replace a list that could not be read
        for (auto& line : split_key_lines(*list))
            if (line != keys.front()) keys.push_back(std::move(line));
    }
    std::string text;
    for (const auto& k : keys) text += k + "\n";
    return write_secret_file(list_file, text).ok();
}

// Relative to the files folder, and used under both the installation's and the user's.
const char* const installation_key_file = "libs/measurement_file.key";

fs::path user_local_data_root() {
#ifdef _WIN32
    if (const char* p = std::getenv("LOCALAPPDATA"); p && *p) return p;
#endif
    if (const char* p = std::getenv("XDG_DATA_HOME"); p && *p) return p;
    return home_folder() / ".local" / "share";
}

app_paths compute_paths(const fs::path& app_dir, const fs::path& local_root) {
    app_paths p;
    p.LOCAL_DIR = local_root / APP_NAME;
    p.FILES_DIR = p.LOCAL_DIR / "files";
    p.APP_DIR = app_dir;
    p.SOURCE_FILES = app_dir / "files";
    p.LOG_DIR = p.LOCAL_DIR / "logs";
    p.APP_LOG = p.LOG_DIR / "app.log";
    p.UNHANDLED_LOG = p.LOG_DIR / "errors_unhandled.log";
    p.FAULT_LOG = p.LOG_DIR / "faulthandler.log";
    return p;
}

void print_to_stdout(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Replaces the user's copy whether or not it exists. If the installation lacks the file, nothing
// happens and the user's copy stays.
void overwrite_one_file(const fs::path& src, const fs::path& dst, const std::string& relative_path,
                        const print_fn& print) {
    const fs::path from = src / relative_path;
    if (!fs::exists(from)) return;
    const fs::path to = dst / relative_path;
    fs::create_directories(to.parent_path());
    copy_file_of(relative_path, from, to);
    if (print) print("Nadpisano: " + to.string());
}

void copy_missing_files(const fs::path& src, const fs::path& dst, const fs::path& files_dir, const print_fn& print) {
    if (!fs::exists(src)) {
        if (print) print("Źródło nie istnieje: " + src.string());
        return;
    }
    copy_tree(src, dst, &print);
    // The tree copy skips files that exist, so this one is overwritten separately to carry the
    // installation's changes to the user.
    overwrite_one_file(src, files_dir, "Calibration_data/add_file.txt", print);
}

void provision_files(const app_paths& paths, const print_fn& print) {
    // The folder's existence alone marks a later run. If a first copy was cut short, the next
    // start takes the other branch, which fills in the files still missing.
    if (!fs::exists(paths.FILES_DIR)) {
        if (print) print("Pierwsze uruchomienie — kopiuję pliki do LOCALAPPDATA...");
        fs::create_directories(paths.FILES_DIR);
        // The whole tree with its timestamps, so later comparisons see the installation's.
        if (fs::exists(paths.SOURCE_FILES)) copy_tree(paths.SOURCE_FILES, paths.FILES_DIR, nullptr);
    } else {
        if (print) print("Sprawdzam brakujące pliki...");
        // The key the user's files were written with, before the installation's replaces it.
        keep_earlier_key(paths.FILES_DIR / installation_key_file, paths.SOURCE_FILES / installation_key_file);
        copy_missing_files(paths.SOURCE_FILES, paths.FILES_DIR, paths.FILES_DIR, print);
        // The measurement-file key is an installation setting like add_file.txt: a key replaced in
        // the installation must reach every user, or their files become unreadable elsewhere.
        overwrite_one_file(paths.SOURCE_FILES, paths.FILES_DIR, installation_key_file, print);
        remove_copied_mail_settings(paths);
    }
    // Runs after both branches, so a key that was already in place gets its modes restricted as
    // well as a freshly copied one.
    protect_user_secrets(paths.FILES_DIR);
}

fs::path documents_folder() { return home_folder() / "Documents"; }

}  // namespace station
