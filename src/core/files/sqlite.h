// A small RAII wrapper over the SQLite C API: a connection and a prepared statement, both
// move-only. Values always go in through bound parameters, never into SQL text. One object is
// used by one thread at a time; separate connections may be used from separate threads.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station::files {

class sqlite_db {
public:
    // Opens `path` with the given SQLITE_OPEN_* flags (never as a URI; ":memory:" only when given
    // as such). A read-only connection is hardened for untrusted files: defensive mode, no trusted
    // schema, bounded string and blob sizes, and a step budget so that no file can make a query
    // run without end.
    static result<sqlite_db> open(const std::string& path, int flags);
    static result<sqlite_db> open_memory();
    // A read-only, hardened connection to a database image held in memory (the bytes of a file
    // read beforehand): nothing beside the file is opened or created, no journal or WAL is
    // looked at, and the file cannot change while it is read.
    static result<sqlite_db> open_image(std::string bytes);

    sqlite_db(sqlite_db&& other) noexcept
        : db_(other.db_), steps_(std::move(other.steps_)), image_(std::move(other.image_)) {
        other.db_ = nullptr;
    }
    sqlite_db& operator=(sqlite_db&& other) noexcept;
    sqlite_db(const sqlite_db&) = delete;
    sqlite_db& operator=(const sqlite_db&) = delete;
    ~sqlite_db();

    sqlite3* get() const { return db_; }
    status exec(const char* sql);
    std::string last_error() const;

    // The database image (the bytes a file of this database holds).
    result<std::string> serialize() const;

private:
    explicit sqlite_db(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    std::unique_ptr<int> steps_;  // progress-handler count of a read-only connection
    std::unique_ptr<std::string> image_;  // the bytes an image connection reads in place
    void harden();
};

class sqlite_stmt {
public:
    static result<sqlite_stmt> prepare(const sqlite_db& db, const char* sql);

    sqlite_stmt(sqlite_stmt&& other) noexcept : st_(other.st_) { other.st_ = nullptr; }
    sqlite_stmt& operator=(sqlite_stmt&&) = delete;
    sqlite_stmt(const sqlite_stmt&) = delete;
    sqlite_stmt& operator=(const sqlite_stmt&) = delete;
    ~sqlite_stmt();

    // 1-based parameter indices, as in SQLite. The bytes are copied by SQLite.
    status bind_text(int index, std::string_view text);
    status bind_blob(int index, std::string_view bytes);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    status reset();

    // 0-based column indices. NULL reads as empty; any stored type reads as its bytes.
    std::string_view column_text(int index);
    std::string_view column_blob(int index);

private:
    explicit sqlite_stmt(sqlite3_stmt* st) : st_(st) {}
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace station::files
