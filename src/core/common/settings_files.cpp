#include "common/settings_files.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/file_io.h"
#include "common/log.h"

namespace station {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<long long> whole_number(const std::string& text) {
    const std::string t = trim(text);
    long long v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

std::string first_field(const std::string& row) { return trim(row.substr(0, row.find(','))); }

}  // namespace

result<add_file_settings> read_add_file(const fs::path& file) {
    auto text = read_file(file, 1 << 20);
    if (!text) return error{"cannot read " + file.string() + ": " + text.err().message};
    std::vector<std::string> rows;
    std::istringstream in(*text);
    for (std::string row; std::getline(in, row);) rows.push_back(first_field(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();

    add_file_settings s;
    if (rows.empty()) return error{"add_file.txt: row 1 (service installation) is missing", 1};
    const auto service = whole_number(rows[0]);
    if (!service) return error{"add_file.txt: row 1 is not a whole number: '" + rows[0] + "'", 1};
    s.service = static_cast<int>(*service);
    if (rows.size() > 1 && !rows[1].empty()) s.ip = rows[1];
    auto flag = [&](std::size_t i) -> int {
        if (rows.size() <= i || rows[i].empty()) return 0;
        if (auto v = whole_number(rows[i])) return *v != 0 ? 1 : 0;
        logging::get()->warn("add_file.txt: row {} is not a whole number, using 0", i + 1);
        return 0;
    };
    s.wifi = flag(2) != 0;
    s.row4 = flag(3);
    s.row5 = flag(4);
    s.dark_old_method = flag(5) != 0;
    return s;
}

status write_add_file(const fs::path& file, const add_file_settings& s, const std::string& current_ip) {
    std::ostringstream out;
    out << s.service << "\n"
        << current_ip << "\n"
        << (s.wifi ? 1 : 0) << "\n"
        << (s.row4 ? 1 : 0) << "\n"
        << (s.row5 ? 1 : 0) << "\n"
        << (s.dark_old_method ? 1 : 0) << "\n";
    return write_file_atomic(file, out.str());
}

std::optional<std::string> read_ip_file(const fs::path& file) {
    auto text = read_file(file, 1 << 16);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    std::getline(in, line);
    line = trim(line);
    if (line.empty()) return std::nullopt;
    return line;
}

status write_ip_file(const fs::path& file, const std::string& ip) { return write_file_atomic(file, ip); }

fs::path resolve_results_folder(const fs::path& path_file, const fs::path& documents, bool may_write) {
    std::error_code ec;
    fs::path chosen;
    if (auto text = read_file(path_file, 1 << 16)) {
        std::istringstream in(*text);
        std::string line;
        std::getline(in, line);
        line = trim(line);
        if (!line.empty() && fs::is_directory(line, ec)) chosen = line;
    }
    if (chosen.empty()) {
        chosen = documents;
        if (may_write) {
            if (auto st = write_file_atomic(path_file, chosen.string()); !st)
                logging::get()->warn("cannot write {}: {}", path_file.string(), st.err().message);
        }
    }
    fs::create_directories(chosen / "Tarvik", ec);
    if (ec) logging::get()->warn("cannot create {}: {}", (chosen / "Tarvik").string(), ec.message());
    return chosen;
}

bool is_valid_ip(const std::string& text) {
    unsigned char buf[16];
    if (text.empty() || text.size() > 45) return false;
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace station
