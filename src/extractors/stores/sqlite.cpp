// SQLite databases. The database is opened read-only over the input's bytes
// and written out as the text the sqlite3 shell's ".dump" gives (byte for
// byte for undamaged files), built here from sqlite_schema and the rows of the
// ordinary tables; views, triggers and indexes are written out, never run.
// Every blob is taken from its row while the dump is made: one the sniffer
// types is saved, any other goes back to the scanner. The note store of a
// notes application is saved as one HTML page per note instead of the dump.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "extractors/stores/sqlite_database.h"
#include "extractors/stores/stores.h"

namespace siltra {
namespace {

// A longer dump is neither kept nor saved.
constexpr uint64_t kMaxDumpBytes = 99'999'999;
// Progress is reported after each such share of rows read.
constexpr uint64_t kProgressEvery = 2'000'000;

const char* ColumnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? text : "";
}

bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// A name as the shell writes it: bare when it is a plain word that is no
// keyword, else in double quotes with inner ones doubled.
std::string ShellName(std::string_view name) {
    bool bare = !name.empty() && (IsASCIILetter(name[0]) || name[0] == '_');
    for (size_t i = 0; bare && i < name.size(); ++i)
        bare = IsASCIILetter(name[i]) || IsASCIIDigit(name[i]) || name[i] == '_';
    if (bare && sqlite3_keyword_check(name.data(), static_cast<int>(name.size())) == 0) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// A marker for line breaks in a text literal that the text itself does not hold.
std::string UnusedMarker(std::string_view text, std::string_view first, std::string_view second) {
    if (text.find(first) == std::string_view::npos) return std::string(first);
    if (text.find(second) == std::string_view::npos) return std::string(second);
    for (unsigned i = 0;; ++i) {
        std::string marker = "(" + std::string(first) + std::to_string(i) + ")";
        if (text.find(marker) == std::string_view::npos) return marker;
    }
}

// A text value as an SQL literal, with line breaks written as markers put
// back by replace() so the dump survives line-ending conversions.
void AppendTextLiteral(std::string& out, std::string_view text) {
    if (text.find_first_of("'\n\r") == std::string_view::npos) {
        out += '\'';
        out += text;
        out += '\'';
        return;
    }
    const bool newlines = text.find('\n') != std::string_view::npos;
    const bool returns = text.find('\r') != std::string_view::npos;
    std::string newline, ret;
    if (newlines) {
        out += "replace(";
        newline = UnusedMarker(text, "\\n", "\\012");
    }
    if (returns) {
        out += "replace(";
        ret = UnusedMarker(text, "\\r", "\\015");
    }
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\n') out += newline;
        else if (c == '\r') out += ret;
        else out += c;
    }
    out += '\'';
    if (returns) out += ",'" + ret + "',char(13))";
    if (newlines) out += ",'" + newline + "',char(10))";
}

void AppendReal(std::string& out, double r) {
    uint64_t bits = 0;
    std::memcpy(&bits, &r, sizeof bits);
    if (bits == 0x7FF0000000000000ull) {
        out += "1e999";
        return;
    }
    if (bits == 0xFFF0000000000000ull) {
        out += "-1e999";
        return;
    }
    // Whole numbers in the 64-bit range get ".0"; the others SQLite's own
    // 20 significant digits (its printf, for the same digits as the shell).
    char z[50];
    if (r >= -0x1p63 && r < 0x1p63 && r == static_cast<double>(static_cast<sqlite3_int64>(r)))
        sqlite3_snprintf(sizeof z, z, "%lld.0", static_cast<sqlite3_int64>(r));
    else
        sqlite3_snprintf(sizeof z, z, "%!.20g", r);
    out += z;
}

// Where `inner` lies in `outer`, when it lies there: a value SQLite read in
// place from a page of the input.
std::optional<uint64_t> OffsetIn(ByteView outer, ByteView inner) {
    const auto o = reinterpret_cast<uintptr_t>(outer.data()), i = reinterpret_cast<uintptr_t>(inner.data());
    if (inner.empty() || i < o || i - o > outer.size() || inner.size() > outer.size() - (i - o)) return std::nullopt;
    return i - o;
}

// The dump: its text, and the blobs whose hexadecimal digits go into it.
// The digits are written only once the whole dump is known to fit its
// limit: a database of pictures, whose dump would be twice their size,
// costs no text then.
class Dump {
public:
    bool full() const { return full_; }
    // Whether `n` more bytes fit; once they do not, everything is dropped.
    bool fits(uint64_t n) {
        if (!full_ && size_ + n > kMaxDumpBytes) {
            full_ = true;
            std::string().swap(text_);
            std::vector<Blob>().swap(blobs_);
        }
        return !full_;
    }
    void append(std::string_view s) {
        if (!fits(s.size())) return;
        text_ += s;
        size_ += s.size();
    }
    // A blob literal; `bytes` must stay readable until text() (`keep` holds
    // them when they are no part of the input).
    void appendBlob(ByteView bytes, BufferPtr keep) {
        if (!fits(3 + 2 * uint64_t(bytes.size()))) return;
        text_ += "X'";
        blobs_.push_back({text_.size(), bytes, std::move(keep)});
        text_ += '\'';
        size_ += 3 + 2 * uint64_t(bytes.size());
    }
    // The whole text (once).
    std::string text() {
        if (blobs_.empty()) return std::move(text_);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        out.reserve(size_);
        size_t from = 0;
        for (const Blob& b : blobs_) {
            out.append(text_, from, b.at - from);
            from = b.at;
            const size_t at = out.size();
            out.resize(at + 2 * b.bytes.size());
            char* hex = out.data() + at;
            const uint8_t* bytes = b.bytes.data();
            for (size_t i = 0; i < b.bytes.size(); ++i) {
                hex[2 * i] = kDigits[bytes[i] >> 4];
                hex[2 * i + 1] = kDigits[bytes[i] & 15];
            }
        }
        out.append(text_, from);
        std::string().swap(text_);
        blobs_.clear();
        return out;
    }

private:
    struct Blob {
        size_t at;  // where its digits go in text_
        ByteView bytes;
        BufferPtr keep;
    };
    std::string text_;
    std::vector<Blob> blobs_;
    uint64_t size_ = 0;
    bool full_ = false;
};

// A table's entry in sqlite_schema.
struct SchemaTable {
    sqlite3_int64 rowid = 0;
    std::string name, tableName, sql;
};

// Takes one blob out of its row (saving it, or handing it on); returns the
// copy it made of bytes that are not read in place from the input, if any.
using BlobTaker = std::function<BufferPtr(ByteView blob, std::optional<uint64_t> inInput)>;

// Writes the dump the way the shell's ".dump" does, and hands every blob
// to `takeBlob_` in dump order while the rows are read.
class Dumper {
public:
    Dumper(SQLiteDatabase& db, ExtractorCall& c, BlobTaker takeBlob) : db_(db), c_(c), takeBlob_(std::move(takeBlob)) {}

    // False when not even the schema could be read: the bytes are no database.
    bool run();
    Dump& dump() { return dump_; }

private:
    // The tables, or nothing when the schema cannot be read; `damage` gets
    // the message of a damaged schema page.
    std::optional<std::vector<SchemaTable>> tables(std::string& damage);
    void dumpTable(const SchemaTable& t);
    // Steps `select` and writes each row as an INSERT; SQLITE_DONE when all were read.
    int dumpRows(const std::string& select, const std::string& insertInto);
    void writeSchemaLine(std::string_view sql);
    void otherObjects();
    void reportProgress();

    SQLiteDatabase& db_;
    ExtractorCall& c_;
    BlobTaker takeBlob_;
    Dump dump_;
    std::string scratch_;
    int errors_ = 0;
    bool writableSchema_ = false;
    uint64_t progressAt_ = kProgressEvery;
};

// The tables in the shell's order: by rowid, sqlite_sequence last. Read in
// rowid order and sorted here, so a damaged schema page still gives the
// entries before it, and read backwards, those after it.
std::optional<std::vector<SchemaTable>> Dumper::tables(std::string& damage) {
    std::vector<SchemaTable> found;
    std::unordered_set<sqlite3_int64> seen;
    bool complete = false;
    for (const bool backwards : {false, true}) {
        const SQLiteStatement s = db_.prepare(
            std::string("SELECT rowid, name, tbl_name, sql FROM sqlite_schema WHERE type=='table' AND sql NOT NULL") +
            (backwards ? " ORDER BY rowid DESC" : ""));
        if (!s) break;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            // Backwards, the scan ends where the forward one stopped.
            if (!seen.insert(sqlite3_column_int64(s.get(), 0)).second) break;
            found.push_back({sqlite3_column_int64(s.get(), 0), ColumnText(s.get(), 1), ColumnText(s.get(), 2), ColumnText(s.get(), 3)});
        }
        complete = rc == SQLITE_DONE;
        if (complete || db_.exhausted()) break;
        if (damage.empty()) damage = db_.errorMessage();
    }
    if (!complete && found.empty()) return std::nullopt;
    std::stable_sort(found.begin(), found.end(), [](const SchemaTable& a, const SchemaTable& b) {
        const bool aLast = a.tableName == "sqlite_sequence", bLast = b.tableName == "sqlite_sequence";
        return aLast != bLast ? bLast : a.rowid < b.rowid;
    });
    return found;
}

bool Dumper::run() {
    std::string damage;
    const auto list = tables(damage);
    if (!list) return false;
    dump_.append("PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n");
    if (!damage.empty()) {
        dump_.append("/****** CORRUPTION ERROR *******/\n/****** " + damage + " ******/\n");
        ++errors_;
    }
    for (const SchemaTable& t : *list) {
        if (db_.exhausted()) break;
        dumpTable(t);
    }
    if (!db_.exhausted()) otherObjects();
    if (writableSchema_) dump_.append("PRAGMA writable_schema=OFF;\n");
    dump_.append(errors_ || db_.exhausted() ? "ROLLBACK; -- due to errors\n" : "COMMIT;\n");
    return true;
}

// A CREATE statement ended with ";": a statement whose comment runs to its
// end gets the comment closed first, and a table named in quotes is made
// "IF NOT EXISTS" (so the dump can be read back into a database that has it).
void Dumper::writeSchemaLine(std::string_view sql) {
    std::string text(sql);
    if (text.find("/*") != std::string::npos || text.find("--") != std::string::npos) {
        for (const char* ending : {"", "*/", "\n"}) {
            const std::string candidate = text + ending + ";";
            if (sqlite3_complete(candidate.c_str())) {
                text = candidate.substr(0, candidate.size() - 1);
                break;
            }
        }
    }
    if (text.size() > 13 && text.compare(0, 13, "CREATE TABLE ") == 0 && (text[13] == '\'' || text[13] == '"'))
        dump_.append("CREATE TABLE IF NOT EXISTS " + text.substr(13) + ";\n");
    else
        dump_.append(text + ";\n");
}

void Dumper::dumpTable(const SchemaTable& t) {
    const std::string& name = t.name;
    if (name == "sqlite_sequence") {
        dump_.append("DELETE FROM sqlite_sequence;\n");
    } else if (sqlite3_strglob("sqlite_stat?", name.c_str()) == 0) {
        dump_.append("ANALYZE sqlite_schema;\n");
    } else if (name.compare(0, 7, "sqlite_") == 0) {
        return;
    } else if (t.sql.compare(0, 20, "CREATE VIRTUAL TABLE") == 0) {
        // Its rows belong to its module's own tables, which are dumped as tables.
        if (!writableSchema_) {
            dump_.append("PRAGMA writable_schema=ON;\n");
            writableSchema_ = true;
        }
        dump_.append(SQLitePrintf("INSERT INTO sqlite_schema(type,name,tbl_name,rootpage,sql)"
                                  "VALUES('table','%q','%q',0,'%q');\n",
                                  name.c_str(), name.c_str(), t.sql.c_str()));
        return;
    } else {
        writeSchemaLine(t.sql);
    }

    // The stored columns (generated ones are left out, as they are computed).
    std::vector<std::string> columns;
    if (const SQLiteStatement info = db_.prepare(SQLitePrintf("PRAGMA main.table_info(\"%w\")", name.c_str()))) {
        while (sqlite3_step(info.get()) == SQLITE_ROW) columns.emplace_back(ColumnText(info.get(), 1));
    }
    if (columns.empty()) {
        ++errors_;
        return;
    }
    std::string select = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i)
        select += SQLitePrintf(i ? ",\"%w\"" : "\"%w\"", columns[i].c_str());
    select += SQLitePrintf(" FROM main.\"%w\"", name.c_str());
    const std::string insertInto = "INSERT INTO " + ShellName(name) + " VALUES(";

    const int rc = dumpRows(select, insertInto);
    if (rc == SQLITE_DONE || db_.exhausted()) return;
    ++errors_;
    // A damaged page ends the scan: the rows after it are read from the
    // other end, up to the damage.
    if ((rc & 0xFF) == SQLITE_CORRUPT || rc == SQLITE_TOOBIG) {
        dump_.append("/****** CORRUPTION ERROR *******/\n");
        sqlite3_exec(db_.handle(), "PRAGMA reverse_unordered_selects=ON", nullptr, nullptr, nullptr);
        dumpRows(select, insertInto);
        sqlite3_exec(db_.handle(), "PRAGMA reverse_unordered_selects=OFF", nullptr, nullptr, nullptr);
    }
}

int Dumper::dumpRows(const std::string& select, const std::string& insertInto) {
    const SQLiteStatement s = db_.prepare(select);
    if (!s) return sqlite3_errcode(db_.handle());
    sqlite3_stmt* st = s.get();
    const int n = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        dump_.append(insertInto);
        for (int i = 0; i < n; ++i) {
            if (i > 0) dump_.append(",");
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL:
                dump_.append("NULL");
                break;
            case SQLITE_INTEGER:
                dump_.append(ColumnText(st, i));
                break;
            case SQLITE_FLOAT:
                scratch_.clear();
                AppendReal(scratch_, sqlite3_column_double(st, i));
                dump_.append(scratch_);
                break;
            case SQLITE_TEXT: {
                const char* text = ColumnText(st, i);
                const auto bytes = static_cast<uint64_t>(sqlite3_column_bytes(st, i));
                db_.countValueBytes(bytes);
                if (dump_.full()) break;
                // As the shell writes it: up to a first NUL.
                scratch_.clear();
                AppendTextLiteral(scratch_, std::string_view(text, strnlen(text, bytes)));
                dump_.append(scratch_);
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
                const ByteView blob(data, static_cast<size_t>(sqlite3_column_bytes(st, i)));
                db_.countValueBytes(blob.size());
                if (db_.exhausted()) break;
                const std::optional<uint64_t> inInput = OffsetIn(c_.view(), blob);
                BufferPtr copy = takeBlob_(blob, inInput);
                if (inInput) {
                    dump_.appendBlob(blob, nullptr);
                } else if (copy) {
                    const ByteView kept = copy->view();
                    dump_.appendBlob(kept, std::move(copy));
                } else if (!dump_.full()) {
                    // A blob too short to be taken out: its digits now.
                    auto keep = MakeBuffer(blob);
                    const ByteView kept = keep->view();
                    dump_.appendBlob(kept, std::move(keep));
                }
                break;
            }
            }
        }
        dump_.append(");\n");
        reportProgress();
        if (db_.exhausted()) return SQLITE_INTERRUPT;
    }
    return rc;
}

// Indexes, triggers and views: their CREATE text, in the order they were made.
void Dumper::otherObjects() {
    const SQLiteStatement s =
        db_.prepare("SELECT sql FROM sqlite_schema AS o WHERE sql NOT NULL AND type IN ('index','trigger','view')");
    if (!s) {
        dump_.append(SQLitePrintf("/**** ERROR: (%d) %s *****/\n", sqlite3_errcode(db_.handle()),
                                  sqlite3_errmsg(db_.handle())));
        ++errors_;
        return;
    }
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        const std::string_view sql = ColumnText(s.get(), 0);
        // A comment that runs to the end would swallow the ";".
        dump_.append(std::string(sql) + (sql.find("--") != std::string_view::npos ? "\n;\n" : ";\n"));
    }
    if (const int rc = sqlite3_reset(s.get()); rc != SQLITE_OK) {
        dump_.append(SQLitePrintf("/**** ERROR: (%d) %s *****/\n", rc, sqlite3_errmsg(db_.handle())));
        if ((rc & 0xFF) != SQLITE_CORRUPT) ++errors_;
    }
}

void Dumper::reportProgress() {
    if (db_.valueBytes() < progressAt_) return;
    progressAt_ = db_.valueBytes() + kProgressEvery;
    c_.progressAt(std::min<uint64_t>(db_.valueBytes(), c_.size()));
}

// ---- notes ----

// Whether the database is a note store: both its tables exist, by exact name.
bool IsNoteStore(SQLiteDatabase& db) {
    const SQLiteStatement s = db.prepare(
        "SELECT count(DISTINCT name) FROM sqlite_schema WHERE type='table' AND name IN ('ZNOTE','ZNOTEBODY')");
    return s && sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) == 2;
}

// A column value as UTF-8 bytes, whole (a note may hold any character).
std::string Value(SQLiteDatabase& db, sqlite3_stmt* s, int column) {
    const char* text = ColumnText(s, column);
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s, column));
    db.countValueBytes(bytes);
    return std::string(text, bytes);
}

struct NotePage {
    std::string title, html;
};

// The pages of the notes, or nothing when the queries fail.
std::optional<std::vector<NotePage>> ReadNotes(SQLiteDatabase& db) {
    std::map<std::string, std::string> bodies;
    {
        const SQLiteStatement s = db.prepare("select Z_PK,ZCONTENT from ZNOTEBODY");
        if (!s) return std::nullopt;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL) continue;
            std::string key = Value(db, s.get(), 0);
            bodies.insert_or_assign(std::move(key), Value(db, s.get(), 1));
        }
        if (rc != SQLITE_DONE) return std::nullopt;
    }
    std::vector<NotePage> pages;
    const SQLiteStatement s = db.prepare("select ZBODY,ZTITLE from ZNOTE");
    if (!s) return std::nullopt;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL) continue;
        const auto body = bodies.find(Value(db, s.get(), 0));
        if (body == bodies.end()) continue;
        const std::string& content = body->second;
        pages.push_back({Value(db, s.get(), 1), content.compare(0, 6, "<html>") == 0
                                                    ? content
                                                    : "<html>\n<body>\n" + content + "</body>\n</html>"});
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return pages;
}

// Saves one HTML page per note in the "notes" folder of the pages, named
// after the note's title; returns the notes saved.
int quarneNotes(ExtractorCall& c, const std::vector<NotePage>& pages) {
    struct SubFolder {
        QuarnerProgress& progress;
        explicit SubFolder(QuarnerProgress& p) : progress(p) { progress.saveQuarneInSubFolder("html/notes"); }
        ~SubFolder() { progress.saveQuarneInSubFolder(std::nullopt); }
    } inFolder(c.progress());
    for (const NotePage& page : pages) {
        // A title is one file name: a "/" in it leads nowhere.
        c.emitMade(MakeBuffer(std::string_view(page.html)), "html", SafeFileNameComponent(page.title), 0);
    }
    return static_cast<int>(pages.size());
}

// A text buffer that owns its string: the dump is saved without a copy.
class TextBuffer final : public Buffer {
public:
    explicit TextBuffer(std::string text) : text_(std::move(text)) {}
    const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(text_.data()); }
    size_t size() const override { return text_.size(); }

private:
    std::string text_;
};

}  // namespace

int quarneSQLite(ExtractorCall& c) {
    if (c.view().empty()) return 0;
    const auto db = SQLiteDatabase::Open(c.view(), [&c] { return c.stopRequested(); });
    if (!db) return 0;

    // Blobs in dump order: typed ones are saved, numbered from 0; the others
    // may hold something behind a header of their own and are scanned. A
    // blob SQLite read in place is saved from the input's own bytes.
    const std::string stem = DeletingPathExtension(c.from());
    int typed = 0, untyped = 0;
    Dumper dumper(*db, c, [&](ByteView blob, std::optional<uint64_t> inInput) -> BufferPtr {
        const std::string type = GuessExtension(blob);
        if (!type.empty()) {
            if (inInput) {
                c.emit(Find{.offset = *inInput, .length = blob.size(), .type = type, .name = stem, .number = typed++});
                return nullptr;
            }
            BufferPtr copy = MakeBuffer(blob);
            c.emitMade(copy, type, stem, typed++);
            return copy;
        }
        if (blob.size() < limits::kTinyBuffer) return nullptr;
        BufferPtr copy = MakeBuffer(blob);
        c.handBack(copy, stem + "-blob" + std::to_string(++untyped), inInput.value_or(0));
        return copy;
    });
    if (!dumper.run() || db->stopped()) return typed;

    bool handled = false;
    if (IsNoteStore(*db)) {
        if (const auto pages = ReadNotes(*db); pages && !db->exhausted()) {
            quarneNotes(c, *pages);
            handled = true;
        }
    }
    if (db->stopped()) return typed;
    // What was read before the budget ran out is kept.
    if (db->exhausted())
        c.errorLog("The SQLite database " + c.from() + " was read in part: it needs more work than its size allows\n");
    Dump& dump = dumper.dump();
    if (!handled && !dump.full()) {
        c.emitMade(std::make_shared<TextBuffer>(dump.text()), "sqlite.txt", {}, 0);
        handled = true;
    }
    return typed + (handled ? 1 : 0);
}

// ---- rows ----

namespace {

// A database is opened at any level: one inside an archive holds blobs that
// only its rows give whole. Below the top level the type loop still runs.
void SQLiteInput(ExtractorCall& c, WholeInputState& state) {
    state.count += quarneSQLite(c);
    if (c.topLevel() && state.count >= 2) state.handled = true;
}

}  // namespace

FormatRow SQLiteFormat() {
    return {.type = "sqlite",
            .inputReaders = {{.step = 14, .sniffedAs = {"sqlite"}, .read = SQLiteInput, .anyLevel = true}}};
}

}  // namespace siltra
