// Throughput of the SQLite reader over a 256 MiB database of picture blobs,
// a third of them small enough for their page and the others on overflow
// pages, beside the JPEG extractor over the same bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "engine/extractor_call.h"
#include "engine/null_progress.h"
#include "extractors/media/still_images.h"
#include "extractors/stores/stores.h"
#include "bench_input.h"
#include "fixtures.h"

namespace {

using namespace siltra;
using bench::CountingProgress;

// Anything but SQLITE_OK or SQLITE_DONE aborts the run; SQLITE_DONE has to pass because that is
// what stepping an INSERT returns.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::fprintf(stderr, "bench_sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The database, made in memory with libsqlite3 and copied out once.
const BufferPtr& PictureDatabase() {
    // The static's lambda runs on the first call, outside either benchmark's timed loop, and both
    // benchmarks then share its bytes.
    static const BufferPtr bytes = [] {
        constexpr sqlite3_int64 kSize = 256ll << 20;
        const std::vector<test::Bytes> pictures = {test::MakeJPEG(48, 32, false, 1),    // about 1 KiB: on its page
                                                   test::MakeJPEG(240, 160, false, 2),  // several pages
                                                   test::MakeJPEG(800, 600, true, 3)};  // dozens of pages
        sqlite3* db = nullptr;
        // The memdb VFS, reached through the URI flag, keeps the database in memory so that
        // sqlite3_serialize can copy it out.
        Check(sqlite3_open_v2("file:/bench.db?vfs=memdb", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                              nullptr),
              db);
        // The journal is off and one transaction is begun here and committed after the loop, so
        // the rows are not committed one by one.
        Check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; CREATE TABLE photos(id INTEGER PRIMARY KEY, name TEXT, "
                               "taken REAL, data BLOB); BEGIN",
                           nullptr, nullptr, nullptr),
              db);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db, "INSERT INTO photos(name, taken, data) VALUES(?1, ?2, ?3)", -1, &insert, nullptr),
              db);
        sqlite3_int64 written = 0;
        // Stops once kSize less 2 MiB of blob bytes are written; names, dates and page overhead
        // come on top of that. Rows take the three pictures in turn, so each size is a third of
        // them.
        for (int i = 0; written < kSize - (2 << 20); ++i) {
            const test::Bytes& p = pictures[size_t(i) % pictures.size()];
            const std::string name = "IMG_" + std::to_string(i) + ".JPG";
            // SQLITE_TRANSIENT makes SQLite copy the name, which is destroyed at the end of each
            // pass; the blob can be SQLITE_STATIC because the pictures outlive the statement.
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 700000000.5 + i);
            sqlite3_bind_blob(insert, 3, p.data(), int(p.size()), SQLITE_STATIC);
            Check(sqlite3_step(insert), db);
            // Reset lets the statement be stepped again; its bindings stay until they are bound
            // anew.
            sqlite3_reset(insert);
            written += sqlite3_int64(p.size());
        }
        sqlite3_finalize(insert);
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_int64 size = 0;
        unsigned char* serialized = sqlite3_serialize(db, "main", &size, 0);
        // A null result goes through Check, which aborts with SQLITE_NOMEM.
        if (!serialized) Check(SQLITE_NOMEM, db);
        BufferPtr out = MakeBuffer(ByteView(serialized, size_t(size)));
        sqlite3_free(serialized);
        sqlite3_close(db);
        return out;
    }();
    return bytes;
}

template <Extractor extractor>
void BM_OverPictureDatabase(benchmark::State& state) {
    const BufferPtr& data = PictureDatabase();
    CountingProgress progress;
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = data, .from = "/bench/photos.db", .originally = "/bench/photos.db"});
    for (auto _ : state) {
        ExtractorCall call(progress, nullptr, setup);
        benchmark::DoNotOptimize(extractor(call));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
    state.counters["found"] = static_cast<double>(progress.saves) / static_cast<double>(state.iterations());
    state.counters["scanned"] = static_cast<double>(progress.handedBack) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverPictureDatabase<quarneSQLite>)->Name("BM_SQLite")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OverPictureDatabase<quarneJPEG>)->Name("BM_JPEGOverDatabase")->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
