#include "extractors/stores/sqlite_database.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

namespace siltra {
namespace {

// Virtual-machine steps between two looks at the stop flag and the budget.
constexpr int kStepsPerPoll = 1000;
// Steps a database may take: a fixed part, and a share per input byte far
// above what reading every row of an honest file takes (about one per byte).
constexpr uint64_t kBaseSteps = 20'000'000;
constexpr uint64_t kStepsPerInputByte = 16;
// Value bytes the rows may give: an honest file holds each value once
// (text from a UTF-16 file grows by half as UTF-8).
constexpr uint64_t kBaseValueBytes = 16ull << 20;
constexpr uint64_t kValueBytesPerInputByte = 2;

// ---- a read-only file system over one view ----
//
// The database is read through a file system of its own rather than an
// in-memory copy: the pager reads pages straight out of the view, and
// SQLite treats the file as immutable, so a database that was left in
// write-ahead-log mode opens as it is (the in-memory database of
// sqlite3_deserialize refuses those, as it cannot keep a log).

struct ViewFile {
    sqlite3_file base;  // first: SQLite hands this struct back as a sqlite3_file
    ByteView bytes;
};

ByteView BytesOf(sqlite3_file* f) { return reinterpret_cast<ViewFile*>(f)->bytes; }

int ViewClose(sqlite3_file*) { return SQLITE_OK; }

int ViewRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
    const auto wanted = static_cast<size_t>(amount);
    const ByteView got = BytesOf(f).from(static_cast<uint64_t>(offset)).first(wanted);
    auto* dest = static_cast<uint8_t*>(out);
    if (!got.empty()) std::memcpy(dest, got.data(), got.size());
    if (got.size() == wanted) return SQLITE_OK;
    // SQLite expects the missing part zeroed.
    std::memset(dest + got.size(), 0, wanted - got.size());
    return SQLITE_IOERR_SHORT_READ;
}

int ViewWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int ViewTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int ViewSync(sqlite3_file*, int) { return SQLITE_OK; }
int ViewFileSize(sqlite3_file* f, sqlite3_int64* size) {
    *size = static_cast<sqlite3_int64>(BytesOf(f).size());
    return SQLITE_OK;
}
int ViewLock(sqlite3_file*, int) { return SQLITE_OK; }
int ViewCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int ViewFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int ViewSectorSize(sqlite3_file*) { return 512; }
int ViewDeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }
// Pages are read in place (SQLite's memory-mapped reads): the view is
// already in memory, and SQLite never writes through these pointers. On a
// damaged page SQLite may read a little past its end, so a page is handed
// out in place only with this much of the view after it; the last ones are
// read into SQLite's own padded page buffers.
constexpr size_t kOverreadMargin = 256;
int ViewFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** page) {
    *page = nullptr;
    if (offset < 0 || amount < 0) return SQLITE_OK;
    const ByteView bytes =
        BytesOf(f).sub(static_cast<uint64_t>(offset), static_cast<size_t>(amount) + kOverreadMargin);
    if (!bytes.empty()) *page = const_cast<uint8_t*>(bytes.data());
    return SQLITE_OK;
}
int ViewUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kViewMethods = {
    .iVersion = 3,
    .xClose = ViewClose,
    .xRead = ViewRead,
    .xWrite = ViewWrite,
    .xTruncate = ViewTruncate,
    .xSync = ViewSync,
    .xFileSize = ViewFileSize,
    .xLock = ViewLock,
    .xUnlock = ViewLock,
    .xCheckReservedLock = ViewCheckReservedLock,
    .xFileControl = ViewFileControl,
    .xSectorSize = ViewSectorSize,
    .xDeviceCharacteristics = ViewDeviceCharacteristics,
    // No shared memory: no log is ever opened.
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = ViewFetch,
    .xUnfetch = ViewUnfetch,
};

sqlite3_vfs* SystemFileSystem() { return sqlite3_vfs_find(nullptr); }

}  // namespace

struct SQLiteDatabase::ViewFileSystem {
    sqlite3_vfs vfs{};
    ByteView bytes;
    std::string name;
    bool registered = false;

    // Only the database itself opens; journals, logs and temporary files
    // would be files on disk, and a read-only connection with its temporary
    // store in memory asks for none.
    static int Open(sqlite3_vfs* vfs, const char*, sqlite3_file* file, int flags, int* outFlags) {
        file->pMethods = nullptr;
        if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
        const auto* self = static_cast<const ViewFileSystem*>(vfs->pAppData);
        new (file) ViewFile{{&kViewMethods}, self->bytes};
        if (outFlags) *outFlags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        return SQLITE_OK;
    }
    static int Delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }
    static int Access(sqlite3_vfs*, const char*, int, int* result) {
        *result = 0;
        return SQLITE_OK;
    }
    static int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
        sqlite3_snprintf(size, out, "%s", name);
        return SQLITE_OK;
    }
    static void* DlOpen(sqlite3_vfs*, const char*) { return nullptr; }
    static void DlError(sqlite3_vfs*, int size, char* out) { sqlite3_snprintf(size, out, "no extensions"); }
    static void (*DlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
    static void DlClose(sqlite3_vfs*, void*) {}
    static int Randomness(sqlite3_vfs*, int size, char* out) {
        sqlite3_vfs* system = SystemFileSystem();
        return system->xRandomness(system, size, out);
    }
    static int Sleep(sqlite3_vfs*, int microseconds) {
        sqlite3_vfs* system = SystemFileSystem();
        return system->xSleep(system, microseconds);
    }
    static int CurrentTime(sqlite3_vfs*, double* now) {
        sqlite3_vfs* system = SystemFileSystem();
        return system->xCurrentTime(system, now);
    }
    static int GetLastError(sqlite3_vfs*, int, char*) { return 0; }

    ViewFileSystem(ByteView view, std::string vfsName) : bytes(view), name(std::move(vfsName)) {
        vfs.iVersion = 1;
        vfs.szOsFile = sizeof(ViewFile);
        vfs.mxPathname = 512;
        vfs.zName = name.c_str();
        vfs.pAppData = this;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
    }
    ~ViewFileSystem() {
        if (registered) sqlite3_vfs_unregister(&vfs);
    }
};

std::string SQLitePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!text) throw std::bad_alloc();
    std::string out(text);
    sqlite3_free(text);
    return out;
}

std::unique_ptr<SQLiteDatabase> SQLiteDatabase::Open(ByteView bytes, std::function<bool()> stopRequested) {
    if (bytes.empty()) return nullptr;
    static std::atomic<uint64_t> opened{0};
    std::unique_ptr<SQLiteDatabase> self(new SQLiteDatabase());
    self->stopRequested_ = std::move(stopRequested);
    // One file system per connection, named uniquely: it carries this view.
    self->fileSystem_ = std::make_unique<ViewFileSystem>(bytes, "siltra-view-" + std::to_string(opened.fetch_add(1)));
    if (sqlite3_vfs_register(&self->fileSystem_->vfs, 0) != SQLITE_OK) return nullptr;
    self->fileSystem_->registered = true;

    const int rc = sqlite3_open_v2("file:database?immutable=1", &self->db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   self->fileSystem_->name.c_str());
    if (rc != SQLITE_OK) return nullptr;  // the destructor closes what was opened
    sqlite3* db = self->db_;
    // Nothing the file says may run code, load code or write: no views are
    // run (their text is only read), no triggers fire, no extension loads,
    // functions the schema names must be harmless ones.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // A schema entry that does not parse leaves the others readable (the
    // connection cannot write, so this allows no change).
    sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
    // No string or blob longer than the file itself, no other database attached.
    const uint64_t size = bytes.size();
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<uint64_t>(size, INT32_MAX)));
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    const std::string pragmas = "PRAGMA temp_store=MEMORY; PRAGMA mmap_size=" + std::to_string(size);
    if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;

    const uint64_t most = UINT64_MAX / 4;
    self->maxSteps_ = kBaseSteps + std::min(size, most / kStepsPerInputByte) * kStepsPerInputByte;
    self->maxValueBytes_ = kBaseValueBytes + std::min(size, most) * kValueBytesPerInputByte;
    sqlite3_progress_handler(db, kStepsPerPoll, ProgressCallback, self.get());
    return self;
}

SQLiteDatabase::~SQLiteDatabase() {
    // Every statement is finalized by now (they are owned by their callers'
    // scopes), so the connection closes at once and the file system can go.
    if (db_) sqlite3_close(db_);
}

int SQLiteDatabase::ProgressCallback(void* opaque) {
    auto* self = static_cast<SQLiteDatabase*>(opaque);
    self->steps_ += kStepsPerPoll;
    if (self->steps_ > self->maxSteps_) self->budgetSpent_ = true;
    if (self->stopRequested_ && self->stopRequested_()) self->stopped_ = true;
    return self->exhausted() ? 1 : 0;
}

SQLiteStatement SQLiteDatabase::prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return SQLiteStatement(statement);
}

void SQLiteDatabase::countValueBytes(uint64_t n) {
    valueBytes_ += n;
    if (valueBytes_ > maxValueBytes_) budgetSpent_ = true;
}

}  // namespace siltra
