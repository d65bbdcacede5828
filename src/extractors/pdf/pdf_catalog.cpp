// Reading a document's cross-reference tables and trailers, and writing a
// catalog as a PDF file.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <set>

#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "extractors/archives/decompress.h"
#include "extractors/pdf/pdf_document.h"
#include "extractors/pdf/pdf_lexer.h"

namespace siltra {

namespace {

struct TwoNumbers {
    int64_t first = 0, second = 0;
    uint64_t end = 0;  // offset after the second number
};

// A classic cross-reference entry: a 10-digit offset, a blank, a 5-digit
// generation, a blank, the type letter and a two-byte line end.
constexpr uint64_t kTableEntrySize = 20;

bool IsScanfSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An optionally signed decimal number after optional blanks, as "%ld" reads
// it; none when there are no digits or it does not fit.
std::optional<int64_t> ReadDecimal(ByteView v, uint64_t& pos) {
    while (pos < v.size() && IsScanfSpace(v.at(pos))) ++pos;
    bool negative = false;
    if (v.at(pos) == '+' || v.at(pos) == '-') negative = v.at(pos++) == '-';
    int64_t value = 0;
    const uint64_t digitsStart = pos;
    while (v.at(pos) >= '0' && v.at(pos) <= '9') {
        if (value > (INT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (v.at(pos++) - '0');
    }
    if (pos == digitsStart) return std::nullopt;
    return negative ? -value : value;
}

// "%ld %ld": a subsection header (first object number, entry count).
std::optional<TwoNumbers> ReadTwoNumbers(ByteView v, uint64_t pos) {
    const auto first = ReadDecimal(v, pos);
    if (!first) return std::nullopt;
    const auto second = ReadDecimal(v, pos);
    if (!second) return std::nullopt;
    return TwoNumbers{*first, *second, pos};
}

// Bytes taken as decimal digits without validation (each minus '0').
int64_t FieldValue(ByteView entry, size_t from, size_t to) {
    int64_t value = 0;
    for (size_t i = from; i < to; ++i) value = value * 10 + (static_cast<int>(entry.at(i)) - '0');
    return value;
}

void EncodeFormat(PDFArchiver& coder, const char* format, auto... args) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0) coder.encodeBytes(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

QNPDFDocument::QNPDFDocument(size_t) {}

void QNPDFDocument::setData(BufferPtr data) {
    data_ = std::move(data);
    if (!data_) return;
    budget_ = PDFScanBudget(data_->size());
    readCatalog(findCatalogAddressFrom(data_->size()));
}

uint64_t QNPDFDocument::findCatalogAddressFrom(uint64_t end) const {
    if (!data_ || end < 100 || end > data_->size()) return 0;
    const ByteView v = data_->view();
    uint64_t percent = end;  // the last '%' among the 33 bytes before `end`
    for (uint64_t i = end; i-- > end - 33;)
        if (v.at(i) == '%') {
            percent = i;
            break;
        }
    if (percent == end || !v.matches(percent, "%EOF")) return 0;
    uint64_t s = percent + 1;  // the last 's' from percent - 32 up to the '%'
    for (uint64_t i = percent + 1; i-- > percent - 32;)
        if (v.at(i) == 's') {
            s = i;
            break;
        }
    if (s > percent || !v.matches(s, "startxref")) return 0;
    uint64_t pos = s + 9;
    const auto number = ReadDecimal(v, pos);
    return number && *number > 0 ? static_cast<uint64_t>(*number) : 0;
}

bool QNPDFDocument::readCatalog(uint64_t offset) {
    if (!data_) return false;
    const ByteView v = data_->view();
    const uint64_t size = v.size();
    auto stop = [this] { return quarneController_ && quarneController_->stopQuarner(); };
    auto tableAt = [&](uint64_t x) -> std::optional<TwoNumbers> {
        if (size < 100 || x < 4 || x > size - 10 || !v.matches(x, "xref")) return std::nullopt;
        return ReadTwoNumbers(v, x + 4);
    };
    // Real tables never share their entries: all of them together list at
    // most one entry per 20 bytes of the file. Tables of a hostile chain
    // that list the same lines again end there.
    const uint64_t entriesAllowed = size / kTableEntrySize;

    // /Prev chains are walked in a loop; a table read once ends the chain.
    std::set<uint64_t> visited;
    bool readAny = false;
    uint64_t x = offset;
    // Merges an older trailer into the held one (older values win, as the
    // tables are read newest first) and finds where the chain goes next.
    auto mergeTrailer = [&](PDFDictionary* older) {
        if (older) {
            if (!trailer_) {
                trailer_ = older;
            } else {
                trailer_->removeObjectForKey("/Prev");
                trailer_->addEntriesFromDictionary(*older);
            }
        }
        if (!trailer_) return false;
        if (const PDFObject* encrypt = trailer_->objectForKey("/Encrypt"); encrypt && encrypt->kind() == PDFKind::Reference)
            encryptionInfo_ = static_cast<const PDFIndirectObjectReference*>(encrypt)->objectID();
        const PDFObject* prev = trailer_->objectForKey("/Prev");
        if (!prev || prev->kind() != PDFKind::Integer || prev->longValue() < 0) return false;
        x = static_cast<uint64_t>(prev->longValue());
        return true;
    };
    while (!visited.count(x) && !stop() && !budget_.exhausted() && tableEntriesRead_ < entriesAllowed) {
        visited.insert(x);
        auto header = tableAt(x);
        if (!header) {
            // No table: a cross-reference stream, whose dictionary is the trailer.
            PDFDictionary* streamTrailer = readXRefStream(x);
            if (!streamTrailer) break;
            readAny = true;
            if (!mergeTrailer(streamTrailer)) break;
            continue;
        }
        // An empty table is an update behind an earlier revision: its table is
        // found through the end marker just before this one.
        if (header->second == 0) {
            const uint64_t earlier = findCatalogAddressFrom(x + 4);
            header = tableAt(earlier);
            if (!header || header->second == 0) break;
            visited.insert(earlier);
        }
        readAny = true;
        uint64_t pos = header->end;
        bool stopped = stop();
        while (!stopped && header->first >= 0) {
            const auto zero = v.findByte('0', pos);  // offsets are zero-padded
            if (!zero) break;
            budget_.spend(*zero - pos);
            pos = *zero;
            const auto first = static_cast<uint64_t>(header->first);
            const int64_t count = header->second;
            for (int64_t i = 0; i < count && pos + kTableEntrySize < size && !stopped; ++i, pos += kTableEntrySize) {
                if (i % 200 == 0) {
                    const double done = 0.2 * static_cast<double>(first + i) / static_cast<double>(first + count);
                    if (quarneController_)
                        quarneController_->bytesQuarnedInFile(
                            static_cast<uint64_t>(static_cast<double>(size) * std::min(0.2, done)));
                    stopped = stop() || budget_.exhausted();
                }
                if (++tableEntriesRead_ > entriesAllowed) break;
                budget_.spend(kTableEntrySize);
                const ByteView entry = v.sub(pos, kTableEntrySize);
                const uint64_t number = first + static_cast<uint64_t>(i);
                if (number == 0 || number < first || catalog_.count(number) ||
                    arena_.size() >= limits::kMaxPDFObjects)
                    continue;
                // Newest table first: an entry already held is never replaced.
                const int64_t entryOffset = FieldValue(entry, 0, 10);
                const int64_t generation = FieldValue(entry, 11, 16);
                catalog_.emplace(number, arena_.make<PDFIndirectObject>(number, static_cast<uint64_t>(generation),
                                                                        static_cast<uint64_t>(entryOffset)));
            }
            if (tableEntriesRead_ > entriesAllowed) break;
            const auto next = ReadTwoNumbers(v, pos);
            if (!next) break;
            header = next;
            pos = next->end;
        }
        if (tableEntriesRead_ > entriesAllowed) {
            DebugLog("Cross-reference tables list more entries than the file holds\n");
            break;
        }

        PDFScanner scanner(v, pos, arena_, &budget_);
        if (scanner.scanToken() != pdfTokenOperator || scanner.scannedString() != "trailer") {
            DebugLog("Trailer not read\n");
            break;
        }
        const PDFDictionary* older = AsPDFDictionary(scanner.parse());
        if (!mergeTrailer(const_cast<PDFDictionary*>(older)) || stopped) break;
    }
    if (!readAny) return false;
    PDFScanner scanner(v, 0, arena_, &budget_);
    scanner.setQuarneController(quarneController_);
    scanner.parseCatalog(&catalog_);
    return true;
}

namespace {

// Undoes the PNG predictors (one filter byte before each row of `columns`
// bytes, one byte a pixel) of a cross-reference stream.
std::optional<std::vector<uint8_t>> UndoPNGPredictor(ByteView encoded, size_t columns) {
    if (columns == 0 || columns > (1u << 20)) return std::nullopt;
    std::vector<uint8_t> out;
    std::vector<uint8_t> previous(columns, 0), row(columns);
    for (size_t pos = 0; pos + 1 + columns <= encoded.size(); pos += 1 + columns) {
        const uint8_t filter = encoded.at(pos);
        for (size_t i = 0; i < columns; ++i) {
            const int raw = encoded.at(pos + 1 + i);
            const int left = i ? row[i - 1] : 0, up = previous[i], upLeft = i ? previous[i - 1] : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = left; break;
                case 2: predicted = up; break;
                case 3: predicted = (left + up) / 2; break;
                case 4: {
                    const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                    break;
                }
                default: break;
            }
            row[i] = static_cast<uint8_t>(raw + predicted);
        }
        out.insert(out.end(), row.begin(), row.end());
        previous.swap(row);
    }
    return out;
}

// The big-endian number of `width` bytes at `at` of an entry.
uint64_t BigEndianField(ByteView entry, size_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | entry.at(at + static_cast<size_t>(i));
    return value;
}

}  // namespace

// A cross-reference stream at `x`: its entries of objects stored plainly in
// the file are entered like table entries (newest first, never replaced);
// objects kept inside object streams are not read. Returns its dictionary.
PDFDictionary* QNPDFDocument::readXRefStream(uint64_t x) {
    const ByteView v = data_->view();
    if (x >= v.size()) return nullptr;
    PDFScanner scanner(v, x, arena_, &budget_);
    if (scanner.scanToken() != pdfTokenInteger || scanner.scanToken() != pdfTokenInteger ||
        scanner.scanToken() != pdfTokenOperator || scanner.scannedString() != "obj")
        return nullptr;
    const PDFStream* stream = AsPDFStream(scanner.parse());
    if (!stream || !AsPDFName(stream->objectForKey("/Type")) || AsPDFName(stream->objectForKey("/Type"))->name() != "/XRef")
        return nullptr;
    const auto* widths = dynamic_cast<const PDFArray*>(stream->objectForKey("/W"));
    if (!widths || widths->array().size() != 3) return nullptr;
    int w[3];
    for (int k = 0; k < 3; ++k) {
        const PDFObject* item = widths->array()[k];
        if (!item || item->kind() != PDFKind::Integer || item->longValue() < 0 || item->longValue() > 8) return nullptr;
        w[k] = static_cast<int>(item->longValue());
    }
    const size_t entrySize = static_cast<size_t>(w[0] + w[1] + w[2]);
    if (entrySize == 0) return nullptr;

    // The filter: none or FlateDecode, with or without the PNG predictors.
    const PDFObject* filter = stream->objectForKey("/Filter");
    if (const auto* list = dynamic_cast<const PDFArray*>(filter)) filter = list->array().size() == 1 ? list->array()[0] : nullptr;
    std::vector<uint8_t> decoded;
    const ByteView body = stream->data();
    if (!stream->objectForKey("/Filter")) {
        decoded.assign(body.data(), body.data() + body.size());
    } else {
        const PDFName* name = AsPDFName(filter);
        if (!name || name->name() != "/FlateDecode") return nullptr;
        // What a chain of streams inflates is spent from the document's budget.
        const uint64_t cap = std::min(limits::DecompressedOutputCap(body.size()), budget_.left());
        const Decompressed inflated = InflateAt(body, 0, DeflateWrapper::Zlib, cap);
        budget_.spend(inflated.produced);
        if (!inflated.complete() || !inflated.data || inflated.data->size() == 0) return nullptr;
        const ByteView out = inflated.data->view();
        decoded.assign(out.data(), out.data() + out.size());
    }
    if (const PDFDictionary* parameters = AsPDFDictionary(stream->objectForKey("/DecodeParms"))) {
        const PDFObject* predictor = ResolvePDFValue(parameters->objectForKey("/Predictor"));
        if (predictor && predictor->longValue() >= 10) {
            const PDFObject* columns = ResolvePDFValue(parameters->objectForKey("/Columns"));
            auto undone = UndoPNGPredictor(ByteView(decoded.data(), decoded.size()),
                                           columns ? static_cast<size_t>(std::max<int64_t>(0, columns->longValue())) : 1);
            if (!undone) return nullptr;
            decoded = std::move(*undone);
        } else if (predictor && predictor->longValue() > 1) {
            return nullptr;  // TIFF predictor: not used for tables
        }
    }

    // /Index: pairs of first object number and count; [0 /Size] by default.
    std::vector<std::pair<int64_t, int64_t>> sections;
    if (const auto* index = dynamic_cast<const PDFArray*>(stream->objectForKey("/Index"))) {
        for (size_t k = 0; k + 1 < index->array().size(); k += 2)
            sections.emplace_back(index->array()[k] ? index->array()[k]->longValue() : -1,
                                  index->array()[k + 1] ? index->array()[k + 1]->longValue() : 0);
    } else {
        const PDFObject* size = stream->objectForKey("/Size");
        sections.emplace_back(0, size ? size->longValue() : 0);
    }
    const ByteView entries(decoded.data(), decoded.size());
    size_t pos = 0;
    for (const auto& [first, count] : sections) {
        if (first < 0) break;
        for (int64_t i = 0; i < count && pos + entrySize <= entries.size() && !budget_.exhausted();
             ++i, pos += entrySize) {
            // Each entry is a look-up like a table's line, and paid for like one.
            budget_.spend(kTableEntrySize);
            const ByteView entry = entries.sub(pos, entrySize);
            const uint64_t type = w[0] ? BigEndianField(entry, 0, w[0]) : 1;
            const uint64_t field2 = BigEndianField(entry, w[0], w[1]);
            const uint64_t field3 = BigEndianField(entry, w[0] + w[1], w[2]);
            const uint64_t number = static_cast<uint64_t>(first) + static_cast<uint64_t>(i);
            if (type != 1 || number == 0 || catalog_.count(number) || arena_.size() >= limits::kMaxPDFObjects) continue;
            catalog_.emplace(number, arena_.make<PDFIndirectObject>(number, field3, field2));
        }
    }
    return const_cast<PDFStream*>(stream);
}

PDFIndirectObject* QNPDFDocument::setCatalogObject(PDFObject* object, uint64_t index) {
    auto* entry = arena_.make<PDFIndirectObject>(index, 0, 0);
    entry->setObject(object);
    catalog_[index] = entry;
    return entry;
}

PDFObject* QNPDFDocument::deepCopy(const PDFObject& object) {
    PDFCopyTarget target{arena_, catalog_, {}};
    return object.deepCopyWithCatalog(target, 0);
}

void QNPDFDocument::encodeWithCoder(PDFArchiver& coder) const {
    coder.encode("%PDF-1.3\n");
    static constexpr uint8_t kBinaryComment[] = {0x25, 0xC4, 0xE5, 0xF2, 0xE5, 0xEB, 0xA7,
                                                 0xF3, 0xA0, 0xD0, 0xC4, 0xC6, 0x0A};
    coder.encodeBytes(kBinaryComment, sizeof kBinaryComment);
    // Entry k of the table describes object k; a number the catalog lacks
    // gets a free entry, so the table stays true.
    const uint64_t n = catalog_.empty() ? 0 : catalog_.rbegin()->first;
    std::vector<std::optional<uint64_t>> positions(n + 1);
    for (const auto& [number, entry] : catalog_) {
        if (number == 0) continue;
        positions[number] = coder.writePosition();
        entry->encodeWithCoder(coder);
    }
    const uint64_t table = coder.writePosition();
    coder.encode("xref\n");
    EncodeFormat(coder, "0 %" PRIu64 "\n", n + 1);
    EncodeFormat(coder, "%010i %5i f \n", 0, 65535);
    for (uint64_t k = 1; k <= n; ++k) {
        if (positions[k]) EncodeFormat(coder, "%010" PRIu64 " %05i n \n", *positions[k], 0);
        else EncodeFormat(coder, "%010i %05i f \n", 0, 0);
    }
    coder.encode("trailer\n");
    if (trailer_) {
        PDFDictionary trailer(trailer_->dictionary());
        PDFInteger size(static_cast<int64_t>(n + 1));
        trailer.setObject(&size, "/Size");
        trailer.encodeWithCoder(coder);
    }
    coder.encode("\nstartxref\n");
    EncodeFormat(coder, "%" PRIu64 "\n", table);
    coder.encode("%%EOF\n");
}

}  // namespace siltra
