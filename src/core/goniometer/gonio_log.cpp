#include "goniometer/gonio_log.h"

#include <fstream>
#include <sstream>

#include "common/log.h"

namespace station {

namespace {

std::string format_local(std::time_t t, const char* fmt) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string local_timestamp(std::time_t t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

gonio_log::gonio_log(std::filesystem::path files_dir, std::time_t created) {
    if (created == 0) created = std::time(nullptr);
    path_ = files_dir / "LOGS" / ("log_" + format_local(created, "%Y-%m-%d") + ".txt");
}

std::string gonio_log::log_error(std::string_view message) {
    std::string entry = "[" + local_timestamp(std::time(nullptr)) + "] " + std::string(message);
    std::lock_guard l(m_);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (out) out << entry << '\n';
    if (!out) logging::get("goniometer")->warn("cannot write the goniometer log {}", path_.string());
    return entry;
}

std::string gonio_log::read_all() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace station

#include <algorithm>

#include "common/fernet.h"
#include "common/file_io.h"

namespace station {

namespace {

// Mount tables write blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool under_root(const std::filesystem::path& mount, const std::filesystem::path& root) {
    const auto parent = mount.parent_path();
    auto p = parent.begin();
    auto r = root.begin();
    for (; p != parent.end() && r != root.end(); ++p, ++r) {
        if (r->empty()) break;  // trailing "/"
        if (*r != "*" && *r != *p) return false;
    }
    if (r != root.end() && !r->empty()) return false;
    return p == parent.end() && mount.has_filename();
}

}  // namespace

std::vector<std::filesystem::path> stick_mount_points(std::string_view table, const std::vector<std::string>& roots) {
    std::vector<std::filesystem::path> out;
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t end = table.find('\n', pos);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(pos, end - pos);
        pos = end + 1;
        const auto a = line.find(' ');
        if (a == std::string_view::npos) continue;
        const auto b = line.find(' ', a + 1);
        const std::filesystem::path mount = unescape_mount_field(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
        if (!mount.is_absolute()) continue;
        for (const auto& r : roots)
            if (under_root(mount, r)) {
                if (std::find(out.begin(), out.end(), mount) == out.end()) out.push_back(mount);
                break;
            }
    }
    return out;
}

std::filesystem::path find_stick(const std::vector<std::string>& roots) {
    auto table = read_file("/proc/self/mounts", 4 << 20);
    if (!table.ok()) return {};
    for (const auto& m : stick_mount_points(*table, roots)) {
        std::error_code ec;
        if (std::filesystem::is_directory(m, ec)) return m;
    }
    return {};
}

log_copy_result copy_logs_to_stick(const std::filesystem::path& log_folder, const std::filesystem::path& stick,
                                   const std::function<void(const std::filesystem::path&)>& after_file) {
    log_copy_result r;
    auto fail = [&](const std::string& why) {
        r.ok = false;
        r.message = "Copy error: " + why;
        return r;
    };
    try {
        std::error_code ec;
        if (stick.empty() || !std::filesystem::is_directory(stick, ec)) return fail("Pendrive not found!");
        const auto target = stick / "LOGS";
        std::filesystem::create_directories(target, ec);
        if (ec) return fail("cannot create " + target.string() + ": " + ec.message());
        const auto key_path = target / std::string(stick_key_file);
        fernet::key key;
        if (std::filesystem::exists(std::filesystem::symlink_status(key_path, ec))) {
            auto text = read_file(key_path, 4096);
            if (!text.ok()) return fail(key_path.string() + ": " + text.err().what());
            auto k = fernet::parse_key(*text);
            if (!k.ok()) return fail(key_path.string() + " holds no key");
            key = *k;
        } else {
            key = fernet::generate_key();
            if (auto s = write_secret_file(key_path, fernet::key_text(key)); !s.ok())
                return fail(key_path.string() + ": " + s.err().what());
        }
        if (!std::filesystem::is_directory(log_folder, ec)) {
            r.message = "Log folder not found.";
            return r;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(log_folder, ec))
            if (e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
        if (ec) return fail(log_folder.string() + ": " + ec.message());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            auto data = read_file(f);
            if (!data.ok()) return fail(f.string() + ": " + data.err().what());
            const auto out = target / f.filename();
            if (auto s = write_file_atomic(out, fernet::encrypt(key, *data)); !s.ok())
                return fail(out.string() + ": " + s.err().what());
            r.last_file = out;
            if (after_file) after_file(out);
        }
        r.ok = true;
        r.message = "Success: Logs written to " + target.string();
        return r;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace station
