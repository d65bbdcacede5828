// A SQLite database opened read-only over bytes in memory. The bytes are read
// where they lie: never copied whole, never written to a file, and they must
// outlive the connection. Every connection is hardened for hostile files and
// runs on a budget, so a crafted database ends in bounded time and memory.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/byte_view.h"

namespace siltra {

struct SQLiteStatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SQLiteStatement = std::unique_ptr<sqlite3_stmt, SQLiteStatementDeleter>;

// SQL text made with sqlite3_mprintf: names taken from a file enter it only
// through "%w" inside double quotes (identifiers) or "%q"/"%Q" (literals).
std::string SQLitePrintf(const char* format, ...);

class SQLiteDatabase {
public:
    // Opens `bytes` as a database; null when SQLite cannot start a connection
    // (not when the bytes are no database: that shows on the first query).
    // `stopRequested` is polled while statements run.
    static std::unique_ptr<SQLiteDatabase> Open(ByteView bytes, std::function<bool()> stopRequested);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    // The statement, or null (the error is in errorMessage()).
    SQLiteStatement prepare(const std::string& sql) const;
    std::string errorMessage() const { return sqlite3_errmsg(db_); }

    // Value bytes read out of rows (text and blobs): counted against the
    // budget, since rows that share overflow pages could give any amount
    // from a small file.
    void countValueBytes(uint64_t n);
    // The work budget is spent (or a stop was asked for): statements are
    // interrupted and the reader gives up.
    bool exhausted() const { return budgetSpent_ || stopped_; }
    bool stopped() const { return stopped_; }
    // Bytes read so far as a share of the input, for progress.
    uint64_t valueBytes() const { return valueBytes_; }

private:
    struct ViewFileSystem;
    SQLiteDatabase() = default;
    static int ProgressCallback(void* self);

    std::unique_ptr<ViewFileSystem> fileSystem_;
    sqlite3* db_ = nullptr;
    std::function<bool()> stopRequested_;
    uint64_t maxSteps_ = 0, steps_ = 0;
    uint64_t maxValueBytes_ = 0, valueBytes_ = 0;
    bool budgetSpent_ = false, stopped_ = false;
};

}  // namespace siltra
