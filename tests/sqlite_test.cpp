// SQLite databases, made here with libsqlite3: the dump equals the sqlite3
// shell's, every blob is found whole from its row, a note store gives one
// page per note, and hostile databases end in bounded time and memory with
// the other finds intact.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "app/shell_commands.h"
#include "archive_samples.h"
#include "engine/null_progress.h"
#include "engine/sniff.h"
#include "extractors/stores/stores.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;
namespace fs = std::filesystem;

namespace {

// A database file written through libsqlite3.
class Database {
public:
    // The constructor opens or creates the file. On failure it throws with SQLite's error text.
    explicit Database(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~Database() { sqlite3_close(db_); }
    // Copies are deleted because the object owns the handle that the destructor closes. A copy
    // would close the same handle twice.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // sql may hold several statements separated by semicolons. On failure, the message SQLite
    // allocated is freed before throwing, and the failing SQL is added to the exception text.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    // Runs `sql` once per blob, the blob bound to its one parameter.
    void insert(const std::string& sql, const std::vector<Bytes>& blobs) {
        // The statement is prepared once and reset after each step, so the next blob can be bound
        // to it. SQLITE_TRANSIENT makes SQLite copy each blob before the step. Any step result
        // other than SQLITE_DONE finalizes the statement and throws.
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (const Bytes& blob : blobs) {
            sqlite3_bind_blob(s, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(s);
                throw std::runtime_error(sqlite3_errmsg(db_));
            }
        }
        sqlite3_finalize(s);
    }
    // The first column of the rows of `sql`, as integers.
    std::vector<int64_t> integers(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        std::vector<int64_t> out;
        // Stepping stops at the first result that is not SQLITE_ROW, so an error partway through
        // just ends the list early.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Files are matched by content only, whatever name or folder they were saved under.
bool Holds(const std::map<std::string, Bytes>& files, const Bytes& bytes) {
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == bytes; });
}

// The siltra program on `inputs` searching `types`; the files it saved.
std::map<std::string, Bytes> RunSiltra(const TempDir& dir, const std::vector<std::string>& inputs,
                                       const std::string& types) {
    // This keeps the program's logs under the test's own folder. The hostile-database test later
    // reads state/siltra/logs/SiltraError.log from there.
    setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);  // the logs, kept apart
    std::vector<std::string> argv = {SILTRA_BINARY, "-fileTypes", types, "-saveFolder", dir.str() + "/results"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    const auto r = ShellCommands::run(argv);
    EXPECT_EQ(r.status, 0) << r.errors;
    // The output is the results folder's path plus one trailing character, which is dropped. Empty
    // output leaves nothing to list.
    if (r.output.empty()) return {};
    return FilesBelow(r.output.substr(0, r.output.size() - 1));  // the folder it printed
}

// The sqlite3 shell's dump of a database file (the shell is installed with
// the test dependencies).
std::string ShellDump(const fs::path& db) {
    // Each saved dump is compared character for character with this output.
    const auto r = ShellCommands::run({"sqlite3", db.string(), ".dump"});
    EXPECT_EQ(r.status, 0) << "sqlite3 " << db << ": " << r.errors;
    return r.output;
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A picture on no page of its own: a made-up header before a PNG.
Bytes BehindHeader(const Bytes& picture) {
    // Sixteen made-up bytes go in front of the picture, so the blob no longer begins with a
    // signature. The next test asserts the whole blob sniffs as nothing, so finding hidden needs a
    // search inside the row's blob.
    Bytes b = {0x00, 0x10, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x4B, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01};
    Append(b, picture);
    return b;
}

}  // namespace

// Six databases are written into one folder and searched in a single run for jpg and png. For each
// one, the saved dump must equal the sqlite3 shell's .dump, and every blob listed in found must be
// among the saved files byte for byte.
TEST(SQLiteEndToEnd, DumpsEqualTheShellsAndEveryBlobIsFoundWhole) {
    TempDir dir;
    const Bytes small = MakeJPEG(40, 30, false, 61), large = MakeJPEG(320, 240, false, 62);
    const Bytes png = PatternPNG(24, 24, 63), hidden = PatternPNG(30, 20, 64), wal = PatternPNG(20, 20, 65);
    // On the 1024-byte pages of the overflow case, a picture over 8 KiB spans many overflow pages.
    // Only a read of the row gives it back whole.
    ASSERT_GT(large.size(), 8u * 1024) << "the large picture must run over several pages";
    // The next test asserts the whole blob sniffs as nothing, so finding hidden needs a search
    // inside the blob rather than a sniff of its start.
    ASSERT_EQ(GuessExtension(ByteView(BehindHeader(hidden).data(), BehindHeader(hidden).size())), "");

    struct Case {
        const char* name;
        std::function<void(Database&)> make;
        std::vector<Bytes> found;  // blobs found byte-exact
    };
    const std::vector<Case> cases = {
        {"first-column",
         [&](Database& db) {
             db.exec("CREATE TABLE pics(img BLOB, caption TEXT)");
             db.insert("INSERT INTO pics VALUES(?1, 'a, X''ff'' caption')", {small});
         },
         {small}},
        {"overflow",
         [&](Database& db) {
             db.exec("PRAGMA page_size=1024; CREATE TABLE big(id INTEGER PRIMARY KEY, note TEXT, data BLOB)");
             db.insert("INSERT INTO big(note, data) VALUES('one', ?1)", {large, png});
         },
         {large, png}},
        {"behind-header",
         [&](Database& db) {
             db.exec("CREATE TABLE cache(key TEXT, value BLOB)");
             db.insert("INSERT INTO cache VALUES('k', ?1)", {BehindHeader(hidden)});
         },
         {hidden}},
        {"quoting",
         [&](Database& db) {
             // This case adds no blob; it tests only whether the dump matches. It covers
             // identifiers with doubled quotes and keywords, text with control characters, and
             // integer extremes. It also covers 1e999 and -1e999, which SQLite stores as
             // infinities, and an empty blob. A generated column, a WITHOUT ROWID table, an index,
             // a trigger, a view whose comment runs to its end, an fts5 table and ANALYZE
             // statistics are included too.
             db.exec(R"(CREATE TABLE "odd ""name"""(a INTEGER PRIMARY KEY AUTOINCREMENT, "select" TEXT, r REAL, b, c);
                 INSERT INTO "odd ""name"""("select", r, b, c) VALUES
                   ('it''s' || char(10) || 'two\n lines' || char(13), 1e300, x'00ff10', -9223372036854775808),
                   (NULL, -0.0, x'', 9223372036854775807), ('plain', 0.1, 9.2233720368547758e18, 1e999),
                   (char(233, 8364, 128512), -1e999, 2.5, -1.5e-300);
                 CREATE TABLE 'single'(x -- a comment
                   , y /* another */);
                 INSERT INTO single VALUES('x', 'y');
                 CREATE TABLE gen(a, b AS (a * 2), c TEXT);
                 INSERT INTO gen(a, c) VALUES(21, 'g');
                 CREATE TABLE kv(k PRIMARY KEY, v) WITHOUT ROWID;
                 INSERT INTO kv VALUES('key', 'value');
                 CREATE INDEX byY ON single(y);
                 CREATE TRIGGER keep AFTER INSERT ON single BEGIN SELECT 1; END;
                 CREATE VIEW plain AS SELECT * FROM single -- to the end
                 ;
                 CREATE VIRTUAL TABLE words USING fts5(body);
                 INSERT INTO words VALUES('searchable words');
                 ANALYZE;)");
         },
         {}},
        {"utf16",
         [&](Database& db) {
             // The database stores its text as UTF-16, and the dump must still equal the shell's.
             db.exec("PRAGMA encoding='UTF-16le'; CREATE TABLE t(\"n\u00e4me\" TEXT, pic BLOB)");
             db.insert("INSERT INTO t VALUES('gr\u00fc\u00dfe \u65e5\u672c', ?1)", {png});
         },
         {png}},
        {"write-ahead-log",
         [&](Database& db) {
             // WAL mode is recorded in the file header, and the check after the run reads it back
             // from there.
             db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(pic BLOB)");
             db.insert("INSERT INTO t VALUES(?1)", {wal});
         },
         {wal}},
    };
    const fs::path inputs = dir.path() / "inputs";
    fs::create_directory(inputs);
    // Each Database is local to one pass of the loop. Its handle closes before the next file is
    // made and before the program runs.
    for (const Case& c : cases) {
        Database db(inputs / (std::string(c.name) + ".db"));
        c.make(db);
    }
    // One run over the folder covers every case.
    const auto files = RunSiltra(dir, {inputs.string()}, "jpg,png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path db = inputs / (std::string(c.name) + ".db");
        // Byte 19 of an SQLite header is the file's read version. It is 2 in WAL mode and 1 with
        // the rollback journal, which confirms each file was written as intended.
        ASSERT_EQ(ReadFile(db).at(19), std::string_view(c.name) == "write-ahead-log" ? 2 : 1) << "the file's log mode";
        // Dumps are saved under sqlite.txt/ as the input's file name plus .sqlite.txt.
        const auto dump = files.find("sqlite.txt/" + std::string(c.name) + ".db.sqlite.txt");
        ASSERT_NE(dump, files.end());
        EXPECT_EQ(AsText(dump->second), ShellDump(db));
        for (const Bytes& blob : c.found) EXPECT_TRUE(Holds(files, blob)) << blob.size() << " bytes";
    }
}

// ZNOTE rows are joined to ZNOTEBODY through ZBODY, and each note with a body gives one page named
// from its title. The newline in the first title shows up as an underscore. A body that already
// holds an html element is saved unchanged, while others are wrapped in html and body lines. Note
// 13 points at body 99, which does not exist, and gives no page.
TEST(SQLiteEndToEnd, ANoteStoreGivesOnePagePerNote) {
    TempDir dir;
    const fs::path inputs = dir.path() / "inputs";
    fs::create_directory(inputs);
    const std::string notesSchema =
        "CREATE TABLE ZNOTEBODY(Z_PK INTEGER PRIMARY KEY, ZCONTENT TEXT);"
        "CREATE TABLE ZNOTE(Z_PK INTEGER PRIMARY KEY, ZBODY INTEGER, ZTITLE TEXT);";
    {
        Database db(inputs / "notes.sqlite");
        db.exec(notesSchema +
                "INSERT INTO ZNOTEBODY VALUES(1, '<div>milk | eggs</div>' || char(10) || 'bread' || char(13, 10) || 'tea');"
                "INSERT INTO ZNOTEBODY VALUES(2, '<html><body>whole page</body></html>');"
                "INSERT INTO ZNOTEBODY VALUES(3, 'escaping');"
                "INSERT INTO ZNOTE VALUES(10, 1, 'Groceries | week' || char(10) || '2');"
                "INSERT INTO ZNOTE VALUES(11, 2, 'Page');"
                "INSERT INTO ZNOTE VALUES(12, 3, '../../x');"
                "INSERT INTO ZNOTE VALUES(13, 99, 'no body');");
    }
    // Not note stores: one table alone (its name starts like the other's),
    // and both tables without the columns the notes are read from.
    {
        Database db(inputs / "body-only.sqlite");
        db.exec("CREATE TABLE ZNOTEBODY(Z_PK INTEGER PRIMARY KEY, ZCONTENT TEXT); INSERT INTO ZNOTEBODY VALUES(1, 'b');");
    }
    {
        Database db(inputs / "other-columns.sqlite");
        db.exec("CREATE TABLE ZNOTEBODY(Z_PK INTEGER PRIMARY KEY, ZTEXT TEXT); CREATE TABLE ZNOTE(ZBODY, ZNAME);"
                "INSERT INTO ZNOTE VALUES(1, 'n');");
    }
    const auto files = RunSiltra(dir, {inputs.string()}, "jpg");

    const std::map<std::string, std::string> pages = {
        {"html/notes/Groceries | week_2.html",
         "<html>\n<body>\n<div>milk | eggs</div>\nbread\r\ntea</body>\n</html>"},
        {"html/notes/Page.html", "<html><body>whole page</body></html>"},
        {"html/notes/._.._x.html", "<html>\n<body>\nescaping</body>\n</html>"},
    };
    std::map<std::string, std::string> saved;
    for (const auto& [name, bytes] : files)
        if (name.rfind("html/", 0) == 0) saved[name] = AsText(bytes);
    EXPECT_EQ(saved, pages);
    // A recognised note store gives pages and no dump. The two near misses are dumped as ordinary
    // databases.
    EXPECT_EQ(files.count("sqlite.txt/notes.sqlite.sqlite.txt"), 0u);
    EXPECT_EQ(files.count("sqlite.txt/body-only.sqlite.sqlite.txt"), 1u);
    EXPECT_EQ(files.count("sqlite.txt/other-columns.sqlite.sqlite.txt"), 1u);
    // Nothing outside the output folder.
    std::set<std::string> top;
    // Listing the temp folder's top level shows that no page escaped the results folder through a
    // title such as ../../x.
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"inputs", "results", "state"}));
}

// The database reaches the program only as a zip entry. Its source file is deleted, so anything
// found must come out of the archive.
TEST(SQLiteEndToEnd, ADatabaseInsideAnArchiveIsOpenedToo) {
    TempDir dir;
    const Bytes large = MakeJPEG(300, 220, false, 66);
    const fs::path made = dir.path() / "made.db";
    {
        Database db(made);
        db.exec("PRAGMA page_size=1024; CREATE TABLE photos(id INTEGER PRIMARY KEY, data BLOB)");
        db.insert("INSERT INTO photos(data) VALUES(?1)", {large});
    }
    const std::string zip = dir.str() + "/photos.zip";
    WriteFile(zip, MakeZip({{"Library/photos.db", ReadFile(made)}}));
    fs::remove(made);
    const auto files = RunSiltra(dir, {zip}, "jpg,zip");
    // On pages of a kilobyte the picture lies in pieces: only its row gives it whole.
    EXPECT_TRUE(Holds(files, large));
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) {
        return f.first.rfind("sqlite.txt/", 0) == 0 && AsText(f.second).find("CREATE TABLE photos") != std::string::npos;
    }));
}

// Four crafted databases sit beside each other in one input folder. Every picture stored in an
// intact row must still be found. Each dump must equal the shell's, corruption marker included.
// Neither endless view may run. The peak memory of processes the test started is capped.
TEST(SQLiteEndToEnd, HostileDatabasesEndInBoundedTimeAndMemoryWithOtherFindsIntact) {
    TempDir dir;
    const fs::path inputs = dir.path() / "inputs";
    fs::create_directory(inputs);
    const Bytes first = PatternPNG(16, 16, 71), last = PatternPNG(17, 17, 72), elsewhere = PatternPNG(18, 18, 73);
    const Bytes named = PatternPNG(19, 19, 74), beside = PatternPNG(20, 20, 75), after = PatternPNG(21, 21, 76);
    const Bytes besideView = PatternPNG(22, 22, 77);
    const Bytes filler(300, 0x11);
    constexpr int kPage = 1024;

    // A damaged page in the middle of a table.
    {
        const fs::path path = inputs / "damaged-page.db";
        int64_t damaged = 0;
        {
            Database db(path);
            db.exec("PRAGMA page_size=1024; CREATE TABLE pics(id INTEGER PRIMARY KEY, data BLOB);"
                    "CREATE TABLE other(data BLOB)");
            db.insert("INSERT INTO pics(data) VALUES(?1)", {first});
            db.insert("INSERT INTO pics(data) VALUES(?1)", std::vector<Bytes>(40, filler));
            db.insert("INSERT INTO pics(data) VALUES(?1)", {last});
            db.insert("INSERT INTO other VALUES(?1)", {elsewhere});
            // dbstat lists the table's b-tree pages. Taking the middle one of at least five leaf
            // pages leaves the first and last rows on intact leaves on either side of the damage.
            const auto leaves = db.integers("SELECT pageno FROM dbstat WHERE name='pics' AND pagetype='leaf' "
                                            "ORDER BY pageno");
            ASSERT_GE(leaves.size(), 5u);
            damaged = leaves[leaves.size() / 2];
        }
        Bytes bytes = ReadFile(path);
        // Pages are numbered from 1, so page n starts at (n - 1) * 1024; page 7, for example,
        // starts at byte 6144. Sixteen 0xEE bytes overwrite the page's header, including its type
        // byte.
        for (int i = 0; i < 16; ++i) bytes.at(size_t(damaged - 1) * kPage + size_t(i)) = 0xEE;  // no page type
        WriteFile(path, bytes);
    }
    // A row whose header claims a blob of 2 GiB: four null columns written
    // as one five-byte length.
    {
        const fs::path path = inputs / "claimed-size.db";
        // Only column e is set, so each row's record header is 6 bytes. It holds the header length
        // 6, four zero serial types for the nulls, and then the blob's serial type 2 * length +
        // 12. For the 20-byte marker that is 52, which the search below matches.
        const Bytes marker = Str("CLAIMED-BLOB-MARKER!");
        {
            Database db(path);
            db.exec("CREATE TABLE t(a, b, c, d, e)");
            db.insert("INSERT INTO t(e) VALUES(?1)", {named, marker, beside});
        }
        Bytes bytes = ReadFile(path);
        // The header followed by the marker's own bytes occurs only in the middle row, so the rows
        // before and after it keep their headers.
        const Bytes header = Concat({Bytes{6, 0, 0, 0, 0, uint8_t(2 * marker.size() + 12)}, marker});
        const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
        ASSERT_NE(at, bytes.end());
        // Worked: (2 << 31) + 12 = 2^32 + 12 = 2 * 2^31 + 12.
        const uint64_t serialType = (2ull << 31) + 12;  // a blob of 2^31 bytes
        // The value is written as a five-byte varint, high group first, with bit 7 set on all but
        // the last byte: 0x90 0x80 0x80 0x80 0x0C. The header length stays 6, so those five bytes
        // now read as the one column's serial type.
        for (int i = 0; i < 5; ++i) {
            const auto group = uint8_t((serialType >> (7 * (4 - i))) & 0x7F);
            *(at + 1 + i) = i < 4 ? uint8_t(group | 0x80) : group;
        }
        WriteFile(path, bytes);
    }
    // A name written to break out of its quotes, a view that would never
    // end and a computed column; and a note store whose notes are such a view.
    {
        Database db(inputs / "hostile-name.db");
        // The table name holds a doubled quote, a semicolon and a comment marker, so splicing it
        // into SQL unquoted would change the statement. The check below expects the dump to quote
        // it as the shell does. The view recurses without end if queried, and g is a stored
        // generated column.
        db.exec(R"(CREATE TABLE "x""; DROP TABLE y; --"(pic BLOB, n INTEGER, g AS (n * n) STORED);
                   CREATE TABLE y(a);
                   CREATE VIEW endless AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c)
                     SELECT count(*) FROM c;)");
        db.insert(R"(INSERT INTO "x""; DROP TABLE y; --"(pic, n) VALUES(?1, 3))", {after});
    }
    {
        // ZNOTE and ZNOTEBODY have the columns a note store is read from, but ZNOTE is an endless
        // view. The pics row beside it must still be found.
        Database db(inputs / "view-as-notes.db");
        db.exec("CREATE TABLE pics(data BLOB);"
                "CREATE TABLE ZNOTEBODY(Z_PK INTEGER PRIMARY KEY, ZCONTENT TEXT);"
                "CREATE VIEW ZNOTE(ZBODY, ZTITLE) AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
                "SELECT i, 'title' FROM c;");
        db.insert("INSERT INTO pics VALUES(?1)", {besideView});
    }
    // Only png is searched, so every expected find below is one of the PNG patterns.
    const auto files = RunSiltra(dir, {inputs.string()}, "png");

    struct Expected {
        const char* what;
        // A reference is enough here, because each Bytes it names outlives the loop.
        const Bytes& bytes;
    };
    for (const auto& e : {Expected{"the row before the damaged page", first}, {"the row after it", last},
                          {"the other table's row", elsewhere}, {"the row before the claim", named},
                          {"the row after the claim", beside}, {"the row of the hostile table", after},
                          {"the picture beside the view", besideView}})
        EXPECT_TRUE(Holds(files, e.bytes)) << e.what;
    // The dumps are the shell's, damage and all.
    for (const char* name : {"damaged-page.db", "claimed-size.db", "hostile-name.db", "view-as-notes.db"}) {
        const auto dump = files.find("sqlite.txt/" + std::string(name) + ".sqlite.txt");
        ASSERT_NE(dump, files.end()) << name;
        EXPECT_EQ(AsText(dump->second), ShellDump(inputs / name)) << name;
    }
    // The hostile name shows up in the dump quoted exactly as in its CREATE statement, followed by
    // the blob as a hex literal.
    EXPECT_NE(AsText(files.at("sqlite.txt/hostile-name.db.sqlite.txt")).find(R"(INSERT INTO "x""; DROP TABLE y; --" VALUES(X')"),
              std::string::npos);
    // The damaged page shows up in the dump as the shell's corruption marker line.
    EXPECT_NE(AsText(files.at("sqlite.txt/damaged-page.db.sqlite.txt")).find("/****** CORRUPTION ERROR *******/\n"),
              std::string::npos);

    // No view ran: neither database used up its work budget.
    const std::string errors = ReadText(dir.path() / "state/siltra/logs/SiltraError.log");
    EXPECT_EQ(errors.find("hostile-name.db"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("view-as-notes.db"), std::string::npos) << errors;
    rusage usage{};
    // RUSAGE_CHILDREN gives the largest peak resident set of any waited-for child, which includes
    // the sqlite3 shell runs. On Linux it is in KiB, so 512 << 10 is 512 MiB.
    getrusage(RUSAGE_CHILDREN, &usage);
    RecordProperty("peakMemoryKiB", std::to_string(usage.ru_maxrss));
    EXPECT_LT(usage.ru_maxrss, 512 << 10) << "peak memory in KiB";
}

// This calls the SQLite extractor directly, with no program run. Blobs the sniffer types are
// reported in dump order with numbers from 0. The untyped blob is handed back for a further search
// at recursion level 1 instead of being saved.
TEST(SQLiteReader, BlobsComeFromTheRowsTypedOnesNumberedInDumpOrder) {
    const Bytes png = PatternPNG(22, 22, 81), jpeg = MakeJPEG(30, 20, false, 82);
    const Bytes untyped = Concat({Bytes{0x00, 0x01, 0x02, 0x03}, RandomBytes(96, 83)});
    ASSERT_EQ(GuessExtension(ByteView(untyped.data(), untyped.size())), "");
    // Blobs of a mebibyte each: their dump runs past its limit.
    std::vector<Bytes> big;
    // Each blob is a small PNG followed by 1 MiB of random bytes, so it sniffs as png. Written as
    // hex, the 52 blobs take more than twice their 52 MiB in the dump.
    for (uint32_t i = 0; i < 52; ++i) big.push_back(Concat({PatternPNG(8, 8, int(i)), RandomBytes(1u << 20, i)}));
    struct Case {
        const char* what;
        std::function<void(Database&)> make;
        std::vector<Bytes> saved;  // typed blobs, in their numbers' order
        size_t handedBack;
        bool dumpSaved;
    };
    const std::vector<Case> cases = {
        {"first columns, two tables",
         [&](Database& db) {
             db.exec("CREATE TABLE a(x BLOB); CREATE TABLE b(y BLOB, z TEXT)");
             db.insert("INSERT INTO a VALUES(?1)", {png});
             db.insert("INSERT INTO b VALUES(?1, 'after')", {untyped, jpeg});
         },
         {png, jpeg}, 1, true},
        {"a dump over its limit", [&](Database& db) {
             db.exec("CREATE TABLE t(x BLOB)");
             db.insert("INSERT INTO t VALUES(?1)", big);
         },
         big, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            Database db(dir.path() / "store.db");
            c.make(db);
        }
        // The input is given the path /in/store.db, and the reports are checked against it below.
        const auto run = Extract(quarneSQLite, ReadFile(dir.path() / "store.db"), "/in/store.db");
        std::vector<Bytes> saved;
        for (const Report& r : run->progress.reports) {
            if (r.type == "sqlite.txt") continue;
            // The dump takes no number, so the typed finds count 0, 1 and so on by themselves.
            EXPECT_EQ(r.foundNo, int(saved.size()));
            // A report's original is the input path without its .db extension.
            EXPECT_EQ(r.original, "/in/store");
            saved.push_back(r.bytes);
        }
        EXPECT_EQ(saved, c.saved);
        const bool dumped = std::any_of(run->progress.reports.begin(), run->progress.reports.end(),
                                        [](const Report& r) { return r.type == "sqlite.txt"; });
        EXPECT_EQ(dumped, c.dumpSaved);
        // The return counts typed finds plus one for a saved dump. Handed-back blobs are not
        // counted.
        EXPECT_EQ(run->returned, int(c.saved.size()) + (c.dumpSaved ? 1 : 0));
        // Only the first case hands anything back: its one untyped blob in table b.
        ASSERT_EQ(run->progress.handedBack.size(), c.handedBack);
        for (const HandedBack& h : run->progress.handedBack) {
            EXPECT_EQ(h.bytes, untyped);
            EXPECT_EQ(h.recursionLevel, 1);
        }
    }
}

// The progress object asks for a stop as soon as anything is saved. The read must then end well
// short of 5000 finds, save no dump, and return the number it actually saved.
TEST(SQLiteReader, AStopRequestEndsTheRead) {
    // Asks for a stop at the first find.
    class StoppingProgress final : public NullProgress {
    public:
        std::vector<std::string> saved;
        void saveQuarne(const BufferPtr&, uint64_t, uint64_t, std::string_view type, std::string_view,
                        std::string_view, int, std::string_view) override {
            saved.emplace_back(type);
        }
        // This is checked by the extractor between finds. Once one save has happened it stays
        // true.
        bool stopQuarner() const override { return !saved.empty(); }
    };
    TempDir dir;
    constexpr size_t kRows = 5000;
    {
        Database db(dir.path() / "rows.db");
        // Wrapping the 5000 inserts in one transaction makes a single commit rather than one per
        // row.
        db.exec("CREATE TABLE t(n, pic BLOB); BEGIN");
        db.insert("INSERT INTO t VALUES(1, ?1)", std::vector<Bytes>(kRows, PatternPNG(8, 8, 91)));
        db.exec("COMMIT");
    }
    const Bytes bytes = ReadFile(dir.path() / "rows.db");
    StoppingProgress progress;
    ExtractorCall call(progress, CallSetup{.data = MakeBuffer(ByteView(bytes.data(), bytes.size())),
                                           .from = "/in/rows.db", .originally = "/in/rows.db"});
    // The extractor is called on the bytes in memory, so the result depends only on the progress
    // object above.
    const int found = quarneSQLite(call);
    EXPECT_EQ(found, int(progress.saved.size()));
    EXPECT_LT(progress.saved.size(), kRows);
    EXPECT_EQ(std::count(progress.saved.begin(), progress.saved.end(), "sqlite.txt"), 0);
}
