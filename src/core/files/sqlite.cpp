#include "files/sqlite.h"

namespace station::files {

namespace {

// Enough for any container; a damaged or hostile file is stopped after this many VM steps.
constexpr int step_budget_units = 100000;  // progress handler is called every 100 instructions
constexpr int max_length = 32 << 20;       // longest string or blob read

int stop_when_over_budget(void* counter) {
    auto* n = static_cast<int*>(counter);
    return ++*n > step_budget_units ? 1 : 0;
}

}  // namespace

result<sqlite_db> sqlite_db::open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    sqlite_db db(raw);
    if (rc != SQLITE_OK) {
        std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return error{"cannot open database: " + why};
    }
    sqlite3_extended_result_codes(raw, 1);
    if (flags & SQLITE_OPEN_READONLY) db.harden();
    return db;
}

void sqlite_db::harden() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, max_length);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    steps_ = std::make_unique<int>(0);
    sqlite3_progress_handler(db_, 100, stop_when_over_budget, steps_.get());
}

result<sqlite_db> sqlite_db::open_image(std::string bytes) {
    auto db = open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    if (!db) return db.err();
    db->harden();
    db->image_ = std::make_unique<std::string>(std::move(bytes));
    std::string& image = *db->image_;
    // Read in place: no copy of the bytes, and the connection cannot write to them.
    const int rc = sqlite3_deserialize(db->db_, "main", reinterpret_cast<unsigned char*>(image.data()),
                                       static_cast<sqlite3_int64>(image.size()),
                                       static_cast<sqlite3_int64>(image.size()), SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) return error{"cannot open database: " + std::string(sqlite3_errstr(rc))};
    return db;
}

result<sqlite_db> sqlite_db::open_memory() {
    return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
}

sqlite_db& sqlite_db::operator=(sqlite_db&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        steps_ = std::move(other.steps_);
        image_ = std::move(other.image_);
        other.db_ = nullptr;
    }
    return *this;
}

sqlite_db::~sqlite_db() {
    if (db_) sqlite3_close_v2(db_);
}

std::string sqlite_db::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

status sqlite_db::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg ? msg : last_error();
        sqlite3_free(msg);
        return error{why};
    }
    return ok_status();
}

result<std::string> sqlite_db::serialize() const {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db_, "main", &size, 0);
    if (!bytes) return error{"cannot serialize database: " + last_error()};
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return out;
}

result<sqlite_stmt> sqlite_stmt::prepare(const sqlite_db& db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return error{db.last_error()};
    }
    return sqlite_stmt(st);
}

sqlite_stmt::~sqlite_stmt() {
    if (st_) sqlite3_finalize(st_);
}

status sqlite_stmt::bind_text(int index, std::string_view text) {
    if (sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return error{sqlite3_errmsg(sqlite3_db_handle(st_))};
    return ok_status();
}

status sqlite_stmt::bind_blob(int index, std::string_view bytes) {
    // A zero-length blob is still a blob, not NULL.
    if (sqlite3_bind_blob64(st_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        return error{sqlite3_errmsg(sqlite3_db_handle(st_))};
    return ok_status();
}

int sqlite_stmt::step() { return sqlite3_step(st_); }

status sqlite_stmt::reset() {
    sqlite3_clear_bindings(st_);
    if (sqlite3_reset(st_) != SQLITE_OK) return error{sqlite3_errmsg(sqlite3_db_handle(st_))};
    return ok_status();
}

std::string_view sqlite_stmt::column_text(int index) {
    const auto* p = sqlite3_column_text(st_, index);
    const int n = sqlite3_column_bytes(st_, index);
    if (!p || n <= 0) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::string_view sqlite_stmt::column_blob(int index) {
    const void* p = sqlite3_column_blob(st_, index);
    const int n = sqlite3_column_bytes(st_, index);
    if (!p || n <= 0) return {};
    return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

}  // namespace station::files
