#include "files/container.h"

#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

#include "common/file_io.h"
#include "common/literal.h"
#include "common/paths.h"
#include "common/text_excerpt.h"
#include "files/sqlite.h"

namespace station::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* create_sql =
    "CREATE TABLE data (id INTEGER PRIMARY KEY, name TEXT, encrypted_content BLOB)";
constexpr const char* insert_sql = "INSERT INTO data (name, encrypted_content) VALUES (?, ?)";
constexpr const char* select_sql = "SELECT name, encrypted_content FROM data";
constexpr const char* schema_sql = "SELECT type, name, sql FROM sqlite_master";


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
std::string shown_name(std::string_view name) { return escaped_excerpt(name, 60); }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && same_name(s.substr(0, prefix.size()), prefix);
}

// What the file header says, before SQLite sees the bytes.
status check_header(std::string_view bytes) {
    if (bytes.empty()) return error{"not a measurement file (an empty file)"};
    if (bytes.size() < 100 || bytes.substr(0, 16) != std::string_view("SQLite format 3\0", 16))
        return error{"not a measurement file (not an SQLite database)"};
    // Bytes 18 and 19: the write and read versions, 2 for a database in WAL mode.
    if (bytes[18] == 2 || bytes[19] == 2)
        return error{"not a measurement file: the database is in WAL mode, which a measurement file never is"};
    return ok_status();
}

// Only a plain table named data: a view (of zeroblob rows, say) or a virtual table could make a
// small file produce any amount of data, and no station writes triggers.
status check_schema(const sqlite_db& db) {
    auto st = sqlite_stmt::prepare(db, schema_sql);
    if (!st) return error{"not a measurement file (" + st.err().message + ")"};
    bool table = false;
    while (true) {
        const int rc = st->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return error{"damaged measurement file (" + db.last_error() + ")"};
        const std::string_view type = st->column_text(0), name = st->column_text(1), sql = st->column_text(2);
        if (type == "view" || type == "trigger")
            return error{"not a measurement file: it holds a " + std::string(type) + " " + shown_name(name)};
        if (type == "table" && same_name(name, "data")) {
            if (starts_with_ci(sql, "CREATE VIRTUAL")) return error{"not a measurement file: data is a virtual table"};
            table = true;
        }
    }
    if (!table) return error{"not a measurement file (no such table: data)"};
    return ok_status();
}

std::mutex earlier_mutex;
std::map<std::array<std::uint8_t, 32>, std::vector<fernet::key>>& earlier_registry() {
    static std::map<std::array<std::uint8_t, 32>, std::vector<fernet::key>> m;
    return m;
}

std::vector<fernet::key> remembered_earlier(const fernet::key& k) {
    std::lock_guard lock(earlier_mutex);
    const auto& m = earlier_registry();
    const auto it = m.find(k.bytes);
    return it == m.end() ? std::vector<fernet::key>{} : it->second;
}

// The plaintext of a token with the current key, else with an earlier one; `hint` remembers which
// key opened the previous entry (they are all written with one key).
result<std::string> decrypt_with(const file_keys& keys, std::string_view token, std::size_t& hint) {
    const auto key_at = [&](std::size_t i) -> const fernet::key& { return i == 0 ? keys.current : keys.earlier[i - 1]; };
    const std::size_t n = keys.earlier.size() + 1;
    auto first = fernet::decrypt(key_at(hint), token);
    if (first) return first;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == hint) continue;
        if (auto p = fernet::decrypt(key_at(i), token)) {
            hint = i;
            return p;
        }
    }
    return hint == 0 ? first : fernet::decrypt(keys.current, token);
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
    if (image->size() > max_container_bytes)
        return error{"a measurement file of " + std::to_string(image->size()) + " bytes is larger than any station reads (" +
                     std::to_string(max_container_bytes) + ")"};
    // The database is built in memory and lands as a whole: temporary file, fsync, rename.
    return write_file_atomic(path, *image);
}

result<std::vector<entry>> read_image_entries(std::string bytes, const std::string& name, std::size_t max_rows) {
    const auto with_name = [&](const error& e) { return error{name + ": " + e.message}; };
    if (auto h = check_header(bytes); !h) return with_name(h.err());
    auto db = sqlite_db::open_image(std::move(bytes));
    if (!db) return with_name(db.err());
    if (auto s = check_schema(*db); !s) return with_name(s.err());
    auto st = sqlite_stmt::prepare(*db, select_sql);
    if (!st) return error{name + ": not a measurement file (" + st.err().message + ")"};
    std::vector<entry> rows;
    std::size_t total = 0;
    while (true) {
        const int rc = st->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return error{name + ": damaged measurement file (" + db->last_error() + ")"};
        if (rows.size() == max_rows) return error{name + ": more than " + std::to_string(max_rows) + " entries"};
        const std::string_view entry_name = st->column_text(0);
        const std::string_view content = st->column_blob(1);
        if (entry_name.size() > max_entry_name_bytes)
            return error{name + ": entry " + std::to_string(rows.size() + 1) + ": name of " +
                         std::to_string(entry_name.size()) + " bytes is too long"};
        if (content.size() > max_entry_bytes)
            return error{name + ": entry '" + shown_name(entry_name) + "' holds " + std::to_string(content.size()) +
                         " bytes, more than a measurement entry can (" + std::to_string(max_entry_bytes) + ")"};
        total += content.size();
        if (total > max_container_bytes)
            return error{name + ": the entries hold more than " + std::to_string(max_container_bytes) + " bytes"};
        rows.push_back(entry{std::string(entry_name), std::string(content)});
    }
    return rows;
}

result<std::vector<entry>> read_entries(const fs::path& path, std::size_t max_rows) {
    auto bytes = read_file(path, max_container_bytes);
    if (!bytes) return error{bytes.err().message};
    return read_image_entries(std::move(*bytes), path.string(), max_rows);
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

namespace {

result<measurement> measurement_of(const std::vector<entry>& rows, const file_keys& keys, const std::string& name) {
    const auto context = [&](const std::string& what, const error& e) { return error{name + ": " + what + e.what()}; };
    measurement m;
    // Which row filled each part: a second one is refused rather than silently winning.
    const entry* filled[3] = {nullptr, nullptr, nullptr};
    std::size_t hint = 0;
    for (const auto& row : rows) {
        const std::string entry_name = "entry '" + shown_name(row.name) + "': ";
        const int part = contains(row.name, entry_info)          ? 0
                         : contains(row.name, entry_wavelengths) ? 1
                         : contains(row.name, entry_values)      ? 2
                                                                 : -1;
        if (part < 0) continue;
        if (filled[part])
            return error{name + ": entries '" + shown_name(filled[part]->name) + "' and '" + shown_name(row.name) +
                         "' hold the same part; a measurement file has one of each"};
        filled[part] = &row;
        auto plain = decrypt_with(keys, row.content, hint);
        if (!plain) return context(entry_name, plain.err());
        if (part == 0) {
            auto v = parse_literal(*plain);
            if (!v) return context(entry_name, v.err());
            auto info = info_from_literal(*v);
            if (!info) return context(entry_name, info.err());
            m.info = std::move(*info);
        } else if (part == 1) {
            auto v = parse_literal(*plain);
            if (!v) {
                // Arrays stored in the blank-separated print form.
                auto blank = parse_blank_array(*plain);
                if (!blank) return context(entry_name, v.err());
                v = std::move(blank);
            }
            auto numbers = numbers_from_literal(*v);
            if (!numbers) return context(entry_name, numbers.err());
            m.wavelengths = std::move(*numbers);
        } else {
            auto v = parse_literal(*plain);
            if (!v) return context(entry_name, v.err());
            auto numbers = numbers_from_literal(*v);
            if (!numbers) return context(entry_name, numbers.err());
            m.values = std::move(*numbers);
        }
    }
    return m;
}

}  // namespace

result<measurement> load_file(const fs::path& path, const file_keys& keys) {
    auto rows = read_entries(path);
    if (!rows) return rows.err();
    return measurement_of(*rows, keys, path.string());
}

result<measurement> load_file(const fs::path& path, const fernet::key& key) {
    return load_file(path, file_keys(key, remembered_earlier(key)));
}

result<measurement> load_image(std::string bytes, const file_keys& keys, const std::string& name) {
    auto rows = read_image_entries(std::move(bytes), name);
    if (!rows) return rows.err();
    return measurement_of(*rows, keys, name);
}

fs::path earlier_keys_path(const fs::path& key_file) { return key_file.string() + earlier_keys_suffix; }

result<file_keys> read_file_keys(const fs::path& key_file) {
    auto text = read_file(key_file, 4096);
    if (!text) return error{"cannot read the file key: " + text.err().message};
    auto k = fernet::parse_key(*text);
    if (!k) return error{key_file.string() + ": " + k.err().message};
    file_keys keys(*k);
    const fs::path earlier = earlier_keys_path(key_file);
    std::error_code ec;
    if (fs::exists(earlier, ec)) {
        if (auto list = read_file(earlier, 1 << 20)) {
            for (const auto& line : split_key_lines(*list))
                if (auto e = fernet::parse_key(line); e && !(*e == *k)) keys.earlier.push_back(*e);
        }
    }
    std::lock_guard lock(earlier_mutex);
    earlier_registry()[k->bytes] = keys.earlier;
    return keys;
}

result<fernet::key> read_file_key(const fs::path& key_file) {
    auto keys = read_file_keys(key_file);
    if (!keys) return keys.err();
    return keys->current;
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
