// The PDF scanner and parser.
#include "extractors/pdf/pdf_lexer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/quarner_progress.h"
#include "engine/text_encoding.h"

namespace siltra {

// Every entry starts as kPDFRegular (zero). The six white-space bytes (NUL, tab, LF, FF, CR,
// space) and the ten delimiters are then marked, so digits, letters, '+', '-', '.' and every byte
// from 128 up stay regular and can run on inside names, numbers and keywords.
std::array<uint8_t, 256> InitCharKind() {
    std::array<uint8_t, 256> kinds{};
    for (uint8_t c : {0, 9, 10, 12, 13, 32}) kinds[c] = kPDFWhiteSpace;
    for (char c : std::string_view("()<>[]{}/%")) kinds[static_cast<uint8_t>(c)] = kPDFDelimiter;
    return kinds;
}

// Built once at static initialization; the inline IsPDF* tests in the header index this table by
// byte value.
const std::array<uint8_t, 256> gCharKind = InitCharKind();

namespace {

// Longest number text handed to the conversion; a longer run is read in
// pieces, which keeps the work per token bounded.
constexpr size_t kMaxNumberText = 64;

// Decides how far a '<' string may reach: a byte counts when HexDigitValue gives it a non-negative
// value or it is white space.
bool IsHexDigitOrBlank(uint8_t c) {
    return HexDigitValue(c) >= 0 || IsPDFWhiteSpace(c);
}

}  // namespace

// With no budget given, budget_ points at ownBudget_, which is sized for this data alone; that
// pointer into the object itself is why copying must stay deleted.
PDFScanner::PDFScanner(ByteView data, uint64_t offset, PDFArena& arena, PDFScanBudget* budget)
    : data_(data), arena_(arena), offset_(offset), ownBudget_(data.size()), budget_(budget ? budget : &ownBudget_) {}

bool PDFScanner::stopRequested() const { return quarneController_ && quarneController_->stopQuarner(); }

// previousOffset_ is set before anything is skipped, so unscan() returns to the white space or
// comment ahead of the last token. A comment with no line end runs to the end of the data.
void PDFScanner::scanPastWhiteSpace() {
    previousOffset_ = offset_;
    const size_t size = data_.size();
    while (offset_ < size) {
        const uint8_t c = data_.at(offset_);
        if (IsPDFWhiteSpace(c)) ++offset_;
        else if (c == '%') offset_ = data_.findEither('\n', '\r', offset_).value_or(size);  // a comment, to its line's end
        else break;
    }
}

// Charges everything passed since previousOffset_, leading white space and comments included. The
// check keeps a backward move from wrapping to a huge charge.
PDFToken PDFScanner::scanToken() {
    const PDFToken token = scanOneToken();
    budget_->spend(offset_ > previousOffset_ ? offset_ - previousOffset_ : 0);
    return token;
}

// At the end of the data this returns pdfTokenNone, never pdfTokenEOF. A lone '>', ')', '{' or '}'
// also gives None, with the offset left on its byte.
PDFToken PDFScanner::scanOneToken() {
    scanPastWhiteSpace();
    const size_t size = data_.size();
    if (offset_ >= size) return pdfTokenNone;
    const uint64_t start = offset_;
    const uint8_t c = data_.at(start);
    auto regularRunEnd = [&](uint64_t from) {
        while (from < size && IsPDFRegular(data_.at(from))) ++from;
        return from;
    };
    auto text = [&](uint64_t from, uint64_t to) { return data_.sub(from, to - from).asString(); };

    // The token text keeps both parentheses and every escape as written. A backslash skips the
    // byte after it, so "\)" never closes. For "(a(b)c)" the depth goes 1, 2, 1, 0 and the offset
    // ends one past the last ')'. An unbalanced string runs to the end of the data.
    if (c == '(') {
        int depth = 1;
        uint64_t i = start + 1;
        while (i < size && depth > 0) {
            const uint8_t b = data_.at(i);
            if (b == '\\') i += 2;
            else {
                if (b == '(') ++depth;
                else if (b == ')') --depth;
                ++i;
            }
        }
        // A backslash in the last byte jumps past the data's end; the clamp brings the offset
        // back.
        offset_ = std::min<uint64_t>(i, size);
        scannedString_ = text(start, offset_);
        return pdfTokenString;
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        uint64_t runEnd = start;
        while (runEnd < size && runEnd - start < kMaxNumberText && IsPDFRegular(data_.at(runEnd))) ++runEnd;
        // The conversion reads a terminated copy: the buffer is not terminated.
        const std::string_view run = text(start, runEnd);
        // Room for the longest run plus its terminator.
        char number[kMaxNumberText + 1];
        run.copy(number, run.size());
        number[run.size()] = 0;
        char* end = number;
        PDFToken token;
        // A '.' or 'e' anywhere in the run picks the real conversion, so "12.5" gives a real and
        // "12" an integer.
        if (run.find_first_of(".e") != std::string_view::npos) {
            scannedReal_ = std::strtod(number, &end);
            token = pdfTokenReal;
        } else {
            scannedInteger_ = std::strtoll(number, &end, 10);
            token = pdfTokenInteger;
        }
        // A text the conversion cannot read ("+", "-", ".") is still consumed.
        const size_t used = static_cast<size_t>(end - number);
        // One byte is consumed and the value is 0, so the next scan starts after the sign or point
        // and cannot stall on it.
        if (used == 0) {
            offset_ = start + 1;
            scannedInteger_ = 0;
            return pdfTokenInteger;
        }
        // The offset follows what the conversion read, not the run. For "12abc" the integer is 12
        // and "abc" is scanned next as an operator; a run cut at 64 bytes goes on in the next
        // token.
        offset_ = start + used;
        return token;
    }
    if (c == '/') {
        // The name's text keeps its '/', so keys are looked up with it, as "/Length" is in
        // streamBody.
        offset_ = regularRunEnd(start + 1);
        scannedString_ = text(start, offset_);
        return pdfTokenName;
    }
    if (c == '<') {
        if (data_.at(start + 1) == '<') {
            offset_ = start + 2;
            return pdfTokenDictionaryStart;
        }
        // A hexadecimal string runs over blanks to its '>': hex strings are
        // often broken into lines, and a cut one would be written back broken.
        uint64_t i = start + 1;
        while (i < size && IsHexDigitOrBlank(data_.at(i))) ++i;
        // The hex search may pass far beyond the token finally kept, so every byte it looked at is
        // charged here, on top of the offset's move.
        budget_->spend(i - start);
        if (i >= size || data_.at(i) != '>') i = regularRunEnd(start + 1);  // not hexadecimal: the regular run
        // The text runs through the stopping byte; the offset passes only a '>'.
        const bool closed = i < size && data_.at(i) == '>';
        // "<4E 6F>" gives that whole text, with the offset past the '>'. "<4E x" falls back to the
        // run "4E": the text "<4E " ends on the stopping blank, and the offset stays on that
        // blank.
        offset_ = closed ? i + 1 : i;
        scannedString_ = text(start, std::min<uint64_t>(i + 1, size));
        return pdfTokenString;
    }
    if (c == '>') {
        // Only ">>" is a token. A single '>' is left unconsumed, and the None it gives ends the
        // array or dictionary being parsed.
        if (data_.at(start + 1) == '>') {
            offset_ = start + 2;
            return pdfTokenDictionaryEnd;
        }
        return pdfTokenNone;
    }
    if (c == '[') {
        offset_ = start + 1;
        return pdfTokenArrayStart;
    }
    if (c == ']') {
        offset_ = start + 1;
        return pdfTokenArrayEnd;
    }
    // Only ')', '{' and '}' can reach this test, since '%' was skipped as a comment; they come
    // back as None and are not consumed.
    if (IsPDFDelimiter(c)) return pdfTokenNone;

    // The first byte is regular here, so the run is never empty. Keywords such as "obj", "R",
    // "stream" and "null" all come back as operators.
    offset_ = regularRunEnd(start);
    scannedString_ = text(start, offset_);
    if (scannedString_ == "true") return pdfTokenTrue;
    if (scannedString_ == "false") return pdfTokenFalse;
    return pdfTokenOperator;
}

// Name, string, comment and operator texts come from the last scanned token, whatever `token` is
// passed. snprintf cuts a number's text to the buffer.
std::string PDFScanner::tokenToString(PDFToken token) const {
    char number[400];
    const std::string text(scannedString_);
    switch (token) {
        case pdfTokenNone: return "pdfTokenNone";
        case pdfTokenInteger: std::snprintf(number, sizeof number, "pdfTokenInteger(%" PRId64 ")", scannedInteger_); return number;
        case pdfTokenReal: std::snprintf(number, sizeof number, "pdfTokenReal(%f)", scannedReal_); return number;
        case pdfTokenTrue: return "pdfTokenTrue";
        case pdfTokenFalse: return "pdfTokenFalse";
        case pdfTokenName: return "pdfTokenName(" + text + ")";
        case pdfTokenString: return "pdfTokenString(" + text + ")";
        case pdfTokenArrayStart: return "pdfTokenArrayStart";
        case pdfTokenArrayEnd: return "pdfTokenArrayEnd";
        case pdfTokenDictionaryStart: return "pdfTokenDictionaryStart";
        case pdfTokenDictionaryEnd: return "pdfTokenDictionaryEnd";
        case pdfTokenComment: return "pdfTokenComment(" + text + ")";
        case pdfTokenOperator: return "pdfTokenOperator(" + text + ")";
        case pdfTokenEOF: return "pdfTokenEOF";
    }
    return "pdfTokenImpossiblee";
}

void PDFScanner::scanToFirstByteOfStream() {
    // A lone CR is not skipped, so it becomes the body's first byte.
    if (data_.matches(offset_, "\n")) offset_ += 1;
    else if (data_.matches(offset_, "\r\n")) offset_ += 2;
}

uint64_t PDFScanner::scanToFirstByteAfterStream() {
    // The offset is left at the 'e' of "endstream", not after it. Without one, the offset goes to
    // the data's end.
    const auto end = data_.find("endstream", offset_);
    if (!end) {
        char line[64];
        std::snprintf(line, sizeof line, "Missing endstream(%" PRIu64 ")\n", offset_);
        DebugLog(line);
        offset_ = data_.size();
        return offset_;
    }
    offset_ = *end;
    return offset_;
}

// The body of a stream whose dictionary is `head`, from `start`. A /Length
// that lands on an optional end of line and "endstream" is believed: binary
// data may hold the word "endstream". Otherwise the body runs to the next
// "endstream". Either way the body is a view, never a copy.
ByteView PDFScanner::streamBody(const PDFDictionary& head, uint64_t start) {
    const PDFObject* length = ResolvePDFValue(head.objectForKey("/Length"));
    // Example: /Length 34 with the body at 100 puts p at 134. A "\nendstream" there moves p to
    // 135, which matches, so the body is bytes 100 to 133 and the offset stays at 135.
    if (length && length->kind() == PDFKind::Integer && length->longValue() >= 0) {
        const auto n = static_cast<uint64_t>(length->longValue());
        if (data_.has(start, n)) {
            uint64_t p = start + n;
            if (data_.matches(p, "\r\n")) p += 2;
            else if (data_.matches(p, "\n") || data_.matches(p, "\r")) p += 1;
            if (data_.matches(p, "endstream")) {
                offset_ = p;
                return data_.sub(start, n);
            }
        }
    }
    // The fallback body ends right before "endstream", so a line end ahead of the keyword is part
    // of it. Its bytes are charged because the search passed over them.
    offset_ = start;
    const uint64_t end = scanToFirstByteAfterStream();
    budget_->spend(end - start);
    return data_.sub(start, end - start);
}

PDFObject* PDFScanner::parse() { return parseAt(0); }

PDFObject* PDFScanner::parseAt(int depth) {
    // Past the object cap every parse gives null, which ends the enclosing arrays and dictionaries
    // early.
    if (arena_.size() >= limits::kMaxPDFObjects) return nullptr;
    const PDFToken token = scanToken();
    switch (token) {
        case pdfTokenInteger: {
            const int64_t first = scannedInteger_;
            // Two tokens are read ahead to tell "n g R" from a plain integer. If they do not form
            // a reference, the offset comes back here and those tokens are charged again when
            // rescanned. For "[1 2 3]" the third token is an integer, so 1 is returned and 2 is
            // read next.
            const uint64_t remembered = offset_;
            if (scanToken() == pdfTokenInteger) {
                const int64_t generation = scannedInteger_;
                // Any keyword but null makes a reference; the keyword is not compared.
                if (scanToken() == pdfTokenOperator && scannedString_ != "null" && first >= 0 && generation >= 0) {
                    auto* reference = arena_.make<PDFIndirectObjectReference>(static_cast<uint64_t>(first),
                                                                              static_cast<uint64_t>(generation));
                    // The target is resolved, one level deeper, only while a catalog is set.
                    // Inside a reference cycle, the linked object can be the PDFNull placeholder
                    // that resolve sets.
                    if (catalog_)
                        if (PDFIndirectObject* target = resolve(static_cast<uint64_t>(first), depth + 1)) {
                            reference->setReferencedIndirectObject(target);
                            reference->setReferencedObject(target->object());
                        }
                    return reference;
                }
            }
            offset_ = remembered;
            return arena_.make<PDFInteger>(first);
        }
        case pdfTokenReal: return arena_.make<PDFReal>(scannedReal_);
        case pdfTokenTrue: return arena_.make<PDFBool>(true);
        case pdfTokenFalse: return arena_.make<PDFBool>(false);
        case pdfTokenName: return arena_.make<PDFName>(std::string(scannedString_));
        case pdfTokenString: return arena_.make<PDFString>(std::string(scannedString_));
        case pdfTokenArrayStart: return depth < limits::kMaxPDFNesting ? parseArray(depth) : nullptr;
        case pdfTokenDictionaryStart: return depth < limits::kMaxPDFNesting ? parseDictionary(depth) : nullptr;
        case pdfTokenOperator:
            // null is a value: an element of an array, not its end.
            if (scannedString_ == "null") return arena_.make<PDFNull>();
            return nullptr;
        // Array and dictionary ends land here: their token is consumed, and null ends the
        // collection.
        default: return nullptr;
    }
}

// Collects until parseAt gives null. That is normally at "]", which is consumed, but also at any
// non-value token, at the end of the data or at a limit.
PDFObject* PDFScanner::parseArray(int depth) {
    auto* array = arena_.make<PDFArray>();
    while (PDFObject* element = parseAt(depth + 1)) array->append(element);
    return array;
}

PDFObject* PDFScanner::parseDictionary(int depth) {
    std::map<std::string, PDFObject*> entries;
    // Entries are read while the keys are names; ">>" or any other token ends the loop and is
    // consumed. A repeated key keeps its last value.
    while (scanToken() == pdfTokenName) {
        std::string key(scannedString_);
        if (PDFObject* value = parseAt(depth + 1)) entries[std::move(key)] = value;
        else DebugLog("Dictionary parse Error\n");
    }
    // One more token is read: "stream" makes a stream, and anything else is put back by unscan.
    if (scanToken() == pdfTokenOperator && scannedString_ == "stream") {
        scanToFirstByteOfStream();
        const uint64_t start = offset_;
        // This dictionary lets streamBody read /Length before the entries are moved into the
        // stream.
        const PDFDictionary head(entries);
        const ByteView body = streamBody(head, start);
        return arena_.make<PDFStream>(std::move(entries), body);
    }
    unscan();
    return arena_.make<PDFDictionary>(std::move(entries));
}

PDFIndirectObject* PDFScanner::parseIndirectObject(uint64_t number) { return resolve(number, 0); }

PDFIndirectObject* PDFScanner::resolve(uint64_t number, int depth) {
    if (stopRequested() || !catalog_) return nullptr;
    // Past the work budget nothing more is parsed; what was parsed stays.
    if (budget_->exhausted()) return nullptr;
    const auto it = catalog_->find(number);
    if (it == catalog_->end()) return nullptr;
    PDFIndirectObject* entry = it->second;
    // Too deep a chain of resolutions: linked now, parsed by the catalog walk.
    if (entry->object() || depth > limits::kMaxPDFNesting) return entry;

    // Resolution can start in the middle of another parse, so the scan position is saved here and
    // restored afterwards.
    const uint64_t savedOffset = offset_, savedPrevious = previousOffset_;
    offset_ = entry->offset();
    scanToken();  // number, generation and "obj": not compared with anything
    scanToken();
    scanToken();
    // The placeholder ends a reference cycle that leads back here.
    entry->setObject(arena_.make<PDFNull>());
    if (PDFObject* object = parseAt(depth)) {
        entry->setObject(object);
    } else if (++missingPDFObjectWarningCount_ <= 5) {
        DebugLog("Missing PDF Object\n");
    }
    offset_ = savedOffset;
    previousOffset_ = savedPrevious;

    // Every 100 resolved objects, including nested resolutions, progress is reported between 20%
    // and 40% of the data's size. For example, 100 of 250 entries gives 0.2 + 0.2 × 100 / 250 =
    // 0.28 of it.
    if (++parsedObjects_ % 100 == 0 && quarneController_ && !catalog_->empty())
        quarneController_->bytesQuarnedInFile(static_cast<uint64_t>(
            static_cast<double>(data_.size()) *
            (0.2 + 0.2 * parsedObjects_ / static_cast<double>(catalog_->size()))));
    return entry;
}

void PDFScanner::parseCatalog(PDFCatalog* catalog) {
    catalog_ = catalog;
    if (!catalog_ || stopRequested()) return;
    uint64_t done = 0;
    const double total = static_cast<double>(catalog_->size());
    for (const auto& [number, entry] : *catalog_) {
        (void)entry;
        // Objects already parsed through a reference come back at once. Once the budget is spent
        // or a stop is requested, each later call returns null without parsing.
        resolve(number, 0);
        if (++done % 100 == 0) {
            if (stopRequested()) break;
            if (quarneController_)
                quarneController_->bytesQuarnedInFile(
                    static_cast<uint64_t>(static_cast<double>(data_.size()) * (0.2 + 0.2 * done / total)));
        }
    }
}

PDFObject* PDFObject::objectWithString(std::string_view text, PDFArena& arena) {
    // The scanner reads the arena's kept copy of the text, not `text` itself, because stream
    // bodies are views into the scanned bytes.
    const std::string_view kept = arena.keep(std::string(text));
    // No catalog is set, so references are left unlinked; the work is spent from the scanner's own
    // budget.
    PDFScanner scanner(ByteView(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()), 0, arena);
    return scanner.parse();
}

}  // namespace siltra
