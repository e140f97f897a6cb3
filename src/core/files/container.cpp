#include "files/container.h"

#include <ctime>

#include "common/file_io.h"
#include "common/literal.h"
#include "files/sqlite.h"

namespace station::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* create_sql =
    "CREATE TABLE data (id INTEGER PRIMARY KEY, name TEXT, encrypted_content BLOB)";
constexpr const char* insert_sql = "INSERT INTO data (name, encrypted_content) VALUES (?, ?)";
constexpr const char* select_sql = "SELECT name, encrypted_content FROM data";

error with_context(const fs::path& path, const std::string& what, const error& e) {
    return error{path.string() + ": " + what + e.what()};
}

result<std::string> value_literal(const info_value& v) {
    switch (v.index()) {
        case 0: return literal_text(std::get<std::string>(v));
        case 1: return std::string(std::get<bool>(v) ? "True" : "False");
        case 2: return std::to_string(std::get<std::int64_t>(v));
        default: return literal_real_checked(std::get<double>(v));
    }
}

result<std::string> info_literal(const info_list& info) {
    std::string out = "[";
    for (std::size_t i = 0; i < info.size(); ++i) {
        auto label = literal_text(info[i].label);
        if (!label) return error{"information row " + std::to_string(i + 1) + ": label: " + label.err().message};
        auto value = value_literal(info[i].value);
        if (!value)
            return error{"information row " + std::to_string(i + 1) + " (" + info[i].label + "): " +
                         value.err().message};
        if (i) out += ", ";
        out += '[';
        out += *label;
        out += ", ";
        out += *value;
        out += ']';
    }
    out += ']';
    return out;
}

result<info_list> info_from_literal(const literal_value& v) {
    if (!v.is_list()) return error{"the information list is not a list"};
    info_list info;
    info.reserve(v.list().size());
    std::size_t n = 0;
    for (const auto& row : v.list()) {
        ++n;
        if (!row.is_list() || row.list().size() != 2 || !row.list()[0].is_text())
            return error{"information row " + std::to_string(n) + " is not a (label, value) pair"};
        const auto& value = row.list()[1];
        info_row r{row.list()[0].text(), {}};
        if (value.is_text())
            r.value = value.text();
        else if (value.is_bool())
            r.value = value.truth();
        else if (value.is_int())
            r.value = value.whole();
        else if (value.is_real())
            r.value = value.real();
        else
            return error{"information row " + std::to_string(n) + " has a list as its value"};
        info.push_back(std::move(r));
    }
    return info;
}

result<std::vector<double>> numbers_from_literal(const literal_value& v) {
    if (!v.is_list()) return error{"not a list of numbers"};
    std::vector<double> out;
    out.reserve(v.list().size());
    for (const auto& item : v.list()) {
        if (!item.is_number()) return error{"item " + std::to_string(out.size() + 1) + " is not a number"};
        out.push_back(item.number());
    }
    return out;
}

bool contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// An entry name as it may appear in a message: short and printable.
std::string shown_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 60)) out += static_cast<unsigned char>(c) >= 0x20 && c != 0x7f ? c : '?';
    return out;
}

}  // namespace

result<std::string> container_image(const std::vector<entry>& entries) {
    auto db = sqlite_db::open_memory();
    if (!db) return db.err();
    if (auto s = db->exec(create_sql); !s) return s.err();
    {
        auto st = sqlite_stmt::prepare(*db, insert_sql);
        if (!st) return st.err();
        for (const auto& e : entries) {
            if (auto s = st->bind_text(1, e.name); !s) return s.err();
            if (auto s = st->bind_blob(2, e.content); !s) return s.err();
            if (st->step() != SQLITE_DONE) return error{"cannot insert " + e.name + ": " + db->last_error()};
            if (auto s = st->reset(); !s) return s.err();
        }
    }
    return db->serialize();
}

status write_entries(const fs::path& path, const std::vector<entry>& entries) {
    auto image = container_image(entries);
    if (!image) return image.err();
    // The database is built in memory and lands as a whole: temporary file, fsync, rename.
    return write_file_atomic(path, *image);
}

result<std::vector<entry>> read_entries(const fs::path& path, std::size_t max_rows) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return error{path.string() + ": no such file"};
    // An absolute name, so that a file called ":memory:" is still that file.
    const auto name = fs::absolute(path, ec);
    // SQLite takes UTF-8 file names on every platform.
    const auto u8 = (ec ? path : name).u8string();
    auto db = sqlite_db::open(std::string(u8.begin(), u8.end()), SQLITE_OPEN_READONLY);
    if (!db) return error{path.string() + ": " + db.err().message};
    auto st = sqlite_stmt::prepare(*db, select_sql);
    if (!st) return error{path.string() + ": not a measurement file (" + st.err().message + ")"};
    std::vector<entry> rows;
    while (true) {
        const int rc = st->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return error{path.string() + ": damaged measurement file (" + db->last_error() + ")"};
        if (rows.size() == max_rows)
            return error{path.string() + ": more than " + std::to_string(max_rows) + " entries"};
        rows.push_back(entry{std::string(st->column_text(0)), std::string(st->column_blob(1))});
    }
    return rows;
}

result<std::vector<entry>> measurement_entries(const fernet::key& key, const info_list& info,
                                               const std::vector<double>& wavelengths,
                                               const std::vector<double>& values) {
    auto info_text = info_literal(info);
    if (!info_text) return error{"cannot write the information list: " + info_text.err().message};
    auto wl_text = literal_real_list(wavelengths);
    if (!wl_text) return error{"cannot write the wavelengths: " + wl_text.err().message};
    auto val_text = literal_real_list(values);
    if (!val_text) return error{"cannot write the values: " + val_text.err().message};
    return std::vector<entry>{
        {std::string(entry_info), fernet::encrypt(key, *info_text)},
        {std::string(entry_wavelengths), fernet::encrypt(key, *wl_text)},
        {std::string(entry_values), fernet::encrypt(key, *val_text)},
    };
}

status seve_file(const fs::path& path, const fernet::key& key, const info_list& info,
                 const std::vector<double>& wavelengths, const std::vector<double>& values) {
    auto rows = measurement_entries(key, info, wavelengths, values);
    if (!rows) return error{path.string() + ": " + rows.err().message};
    auto s = write_entries(path, *rows);
    if (!s) return error{path.string() + ": " + s.err().message};
    return ok_status();
}

result<measurement> load_file(const fs::path& path, const fernet::key& key) {
    auto rows = read_entries(path);
    if (!rows) return rows.err();
    measurement m;
    for (const auto& row : *rows) {
        const std::string entry_name = "entry '" + shown_name(row.name) + "': ";
        auto plain = fernet::decrypt(key, row.content);
        if (!plain) return with_context(path, entry_name, plain.err());
        if (contains(row.name, entry_info)) {
            auto v = parse_literal(*plain);
            if (!v) return with_context(path, entry_name, v.err());
            auto info = info_from_literal(*v);
            if (!info) return with_context(path, entry_name, info.err());
            m.info = std::move(*info);
        } else if (contains(row.name, entry_wavelengths)) {
            auto v = parse_literal(*plain);
            if (!v) {
                // Arrays stored in the blank-separated print form.
                auto blank = parse_blank_array(*plain);
                if (!blank) return with_context(path, entry_name, v.err());
                v = std::move(blank);
            }
            auto numbers = numbers_from_literal(*v);
            if (!numbers) return with_context(path, entry_name, numbers.err());
            m.wavelengths = std::move(*numbers);
        } else if (contains(row.name, entry_values)) {
            auto v = parse_literal(*plain);
            if (!v) return with_context(path, entry_name, v.err());
            auto numbers = numbers_from_literal(*v);
            if (!numbers) return with_context(path, entry_name, numbers.err());
            m.values = std::move(*numbers);
        }
    }
    return m;
}

result<fernet::key> read_file_key(const fs::path& key_file) {
    auto text = read_file(key_file, 4096);
    if (!text) return error{"cannot read the file key: " + text.err().message};
    auto k = fernet::parse_key(*text);
    if (!k) return error{key_file.string() + ": " + k.err().message};
    return k;
}

bool is_measurement_name(const fs::path& path) {
    const std::string s = path.string();
    auto ends = [&](std::string_view e) { return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0; };
    return ends(measurement_extension) || ends(measurement_alt_extension);
}

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string info_date_text(std::chrono::system_clock::time_point when) {
    const std::tm tm = local_tm(when);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string info_time_text(std::chrono::system_clock::time_point when) {
    const std::tm tm = local_tm(when);
    return std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min);
}

}  // namespace station::files
