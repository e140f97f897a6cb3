#include "common/paths.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace station {

namespace {

fs::path home_folder() {
#ifdef _WIN32
    if (const char* p = std::getenv("USERPROFILE"); p && *p) return p;
#endif
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    return fs::current_path();
}

// Copies a file keeping its modification time (as a file copy with metadata would).
void copy_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    std::error_code ec;
    const auto t = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, t, ec);
}

}  // namespace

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

void overwrite_one_file(const fs::path& src, const fs::path& dst, const std::string& relative_path,
                        const print_fn& print) {
    const fs::path from = src / relative_path;
    if (!fs::exists(from)) return;
    const fs::path to = dst / relative_path;
    fs::create_directories(to.parent_path());
    copy_with_times(from, to);
    if (print) print("Nadpisano: " + to.string());
}

void copy_missing_files(const fs::path& src, const fs::path& dst, const fs::path& files_dir, const print_fn& print) {
    if (!fs::exists(src)) {
        if (print) print("Źródło nie istnieje: " + src.string());
        return;
    }
    fs::create_directories(dst);
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), src);
        const fs::path target = dst / rel;
        if (it->is_directory()) {
            fs::create_directories(target);
        } else if (!fs::exists(target)) {
            fs::create_directories(target.parent_path());
            copy_with_times(it->path(), target);
            if (print) print("Kopiuję brakujący plik: " + it->path().string() + " -> " + target.string());
        }
    }
    overwrite_one_file(src, files_dir, "Calibration_data/add_file.txt", print);
}

void provision_files(const app_paths& paths, const print_fn& print) {
    if (!fs::exists(paths.FILES_DIR)) {
        if (print) print("Pierwsze uruchomienie — kopiuję pliki do LOCALAPPDATA...");
        fs::create_directories(paths.FILES_DIR);
        if (fs::exists(paths.SOURCE_FILES))
            fs::copy(paths.SOURCE_FILES, paths.FILES_DIR, fs::copy_options::recursive | fs::copy_options::skip_existing);
        // fs::copy does not keep timestamps; restore them so later comparisons see the installation's.
        if (fs::exists(paths.SOURCE_FILES)) {
            for (auto& e : fs::recursive_directory_iterator(paths.SOURCE_FILES)) {
                if (!e.is_regular_file()) continue;
                std::error_code ec;
                const auto t = fs::last_write_time(e.path(), ec);
                if (!ec) fs::last_write_time(paths.FILES_DIR / fs::relative(e.path(), paths.SOURCE_FILES), t, ec);
            }
        }
    } else {
        if (print) print("Sprawdzam brakujące pliki...");
        copy_missing_files(paths.SOURCE_FILES, paths.FILES_DIR, paths.FILES_DIR, print);
        // The measurement-file key is an installation setting like add_file.txt: a key replaced in
        // the installation must reach every user, or their files become unreadable elsewhere.
        overwrite_one_file(paths.SOURCE_FILES, paths.FILES_DIR, installation_key_file, print);
    }
}

fs::path documents_folder() { return home_folder() / "Documents"; }

}  // namespace station
