// Readable text: UTF-16 text converted to UTF-8, any other input cleaned of
// what does not read as text and saved with the share of it that was kept.
#include "extractors/text/ascii.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/growing_output.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "extractors/text/utf16.h"
#include "engine/format_table.h"
#include "extractors/text/text_functions.h"

namespace siltra {
namespace {

enum ByteClass : uint8_t { kWordByte, kSeparator, kControl };

constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 32; ++b) t[b] = kControl;
    for (unsigned char b : std::string_view("\0\b\t\n\r \"(),-./:;[]_{}\x80", 21)) t[b] = kSeparator;
    return t;
}();

// A word's letters are counted with one addition per byte: each byte adds 1
// to one 8-bit field of its kind (a word has at most 255 bytes).
enum CountField : unsigned { kLower = 0, kUpper = 8, kDigit = 16, kHigh = 24, kOther = 32 };
constexpr std::array<uint64_t, 256> kCountOf = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const unsigned field = b >= 'a' && b <= 'z' ? kLower
                               : b >= 'A' && b <= 'Z' ? kUpper
                               : b >= '0' && b <= '9' ? kDigit
                               : b > 127 ? kHigh
                                         : kOther;
        t[b] = uint64_t{1} << field;
    }
    return t;
}();
unsigned Field(uint64_t counts, CountField f) { return static_cast<unsigned>(counts >> f) & 0xFF; }

constexpr size_t kMaxWord = 255;

bool MakesSense(size_t n, uint64_t counts, int context, double confidence) {
    const unsigned lower = Field(counts, kLower), upper = Field(counts, kUpper), digits = Field(counts, kDigit),
                   high = Field(counts, kHigh), other = Field(counts, kOther);
    if (n > 4 && context == 2 && high == 0) return true;
    const bool doubtful = confidence < 0.9 && context < 2;
    if (n > 4 && high > 4 && doubtful) return false;
    if (n < 5 && high > 0 && doubtful) return false;
    if (n <= 2 && confidence < 0.25) return false;
    if (lower < 2 * high) return false;
    const int kinds = (digits > 0) + (other > 0) + (upper > 0) + (lower > 0);
    return kinds + (n < 10 && confidence < 0.9 ? 1 : 0) < 3;
}

// Output written through a small staging area, so a word costs a copy into
// it rather than a call into the growing output.
class StagedOutput {
public:
    explicit StagedOutput(uint64_t cap) : out_(cap) {}
    void put(uint8_t b) {
        if (n_ == staged_.size()) flush();
        staged_[n_++] = b;
    }
    void put(const uint8_t* bytes, size_t n) {
        if (n > staged_.size() - n_) flush();
        std::memcpy(staged_.data() + n_, bytes, n);
        n_ += n;
    }
    BufferPtr finish() {
        flush();
        if (failed_) return nullptr;
        BufferPtr done = out_.finish();
        return done ? done : MakeBuffer(std::vector<uint8_t>());
    }

private:
    void flush() {
        if (!out_.append(staged_.data(), n_)) failed_ = true;
        n_ = 0;
    }
    GrowingOutput out_;
    std::array<uint8_t, 1 << 16> staged_;
    size_t n_ = 0;
    bool failed_ = false;
};

// Whether cleaned text of `cleaned` bytes is more than 95% of `length`.
bool NearlyAll(uint64_t cleaned, uint64_t length) { return 20 * cleaned > 19 * length; }

// The word-by-word reading. Words are ranges of the input (in works-suite
// mode they may hold skipped NULs, left out when written), so reading costs
// one table lookup and one addition per byte and nothing is copied until a
// word is written.
class TextSalvage {
public:
    enum class Outcome { Done, Stopped, NotNearlyAll };

    TextSalvage(ByteView in, bool worksSuite) : in_(in), worksSuite_(worksSuite) {}

    // Without `out` only the cleaned length is counted, and the reading ends
    // (NotNearlyAll) as soon as the cleaned text can no longer come to more
    // than 95% of the input: the caller then reads again, writing.
    Outcome run(StagedOutput* out, const QuarnerProgress* controller) {
        out_ = out;
        const uint8_t* p = in_.data();
        const size_t L = in_.size();
        constexpr size_t kCheckEvery = 1 << 16;
        size_t nextCheck = 0;
        size_t i = 0;
        while (i < L) {
            if (i >= nextCheck) {
                nextCheck = i + kCheckEvery;
                if (controller && controller->stopQuarner()) return Outcome::Stopped;
                if (!out_ && !canStillBeNearlyAll(i)) return Outcome::NotNearlyAll;
            }
            const uint8_t b = p[i];
            const uint8_t kind = kClass[b];
            if (kind == kWordByte) {
                if (n_ == 0) wordStart_ = i;
                // The rest of the word in one tight loop.
                size_t j = i;
                while (j < L && kClass[p[j]] == kWordByte && n_ < kMaxWord) {
                    counts_ += kCountOf[p[j]];
                    ++n_;
                    ++j;
                }
                i = j;
                if (n_ == kMaxWord && j < L && kClass[p[j]] == kWordByte) {
                    endWord(j, kNoTerminator, j);
                    separatorBefore_ = false;
                }
                continue;
            }
            if (kind == kControl) {
                // Dropped; it ends a word long enough to stand alone, a
                // shorter one was noise and starts over.
                if (n_ > 3) {
                    confidence_ *= 0.9;
                    endWord(i, kNoTerminator, i + 1);
                } else {
                    n_ = 0;
                    counts_ = 0;
                }
                separatorBefore_ = false;
                ++i;
                continue;
            }
            if (worksSuite_ && b == 0 && IsPrintable(in_.at(i - 1, 0)) && IsPrintable(in_.at(i + 1, 0))) {
                ++i;  // the high byte of a UTF-16 character: the word goes on
                continue;
            }
            if (n_ == 0) wordStart_ = i;
            endWord(i, b, i + 1);
            separatorBefore_ = true;
            ++i;
        }
        if (n_ > 0) endWord(L, kNoTerminator, L);
        return Outcome::Done;
    }

    uint64_t cleanedLength() const { return cleaned_; }

private:
    static constexpr int kNoTerminator = -1;
    static bool IsPrintable(uint8_t b) { return b >= 32 && b < 127; }

    // The cleaned text grows at most by what is left to read, a line feed
    // for every 64 bytes of it and one pending word.
    bool canStillBeNearlyAll(size_t at) const {
        const uint64_t left = in_.size() - at;
        return NearlyAll(cleaned_ + left + left / 64 + 1 + kMaxWord + 1, in_.size());
    }

    double scoreWord(int context) const {
        const unsigned high = Field(counts_, kHigh);
        if (n_ > 128) return confidence_ > 0.5 && 5 * high < n_ ? 0.4 : 0.0;
        if (n_ >= 2) {
            if (2 * high >= n_) return 0.0;
            return MakesSense(n_, counts_, context, confidence_) ? 1.0 : 0.4;
        }
        if (n_ == 1) return high == 0 && confidence_ > 0.08 ? confidence_ * 0.9 : confidence_ * 0.8;
        return context > 0 ? confidence_ * 0.99 : 0.0;
    }

    void write(uint8_t b) {
        ++cleaned_;
        if (out_) out_->put(b);
    }
    // The word's bytes from `start` to `end`, without works-suite NULs.
    void writeWord(size_t start, size_t end, size_t length) {
        cleaned_ += length;
        if (!out_) return;
        if (length == end - start) {
            out_->put(in_.data() + start, length);
            return;
        }
        for (size_t k = start; k < end; ++k)
            if (in_.at(k)) out_->put(in_.at(k));
    }

    // Judges the word that ends at `end` (where its terminator stands, if
    // any); `next` is where the reading goes on.
    void endWord(size_t end, int terminator, size_t next) {
        const int context = (separatorBefore_ ? 1 : 0) + (terminator != kNoTerminator ? 1 : 0);
        const double score = scoreWord(context);
        if (score > 0.5) {
            if (wordStart_ - acceptedEnd_ > 64) write('\n');
            if (pendingLength_ > 0) {
                writeWord(pendingStart_, pendingEnd_, pendingLength_);
                write(' ');
                pendingLength_ = 0;
            }
            writeWord(wordStart_, end, n_);
            if (terminator != kNoTerminator)
                write(terminator == 0 || terminator == 8 || terminator == 128 ? ' ' : static_cast<uint8_t>(terminator));
            acceptedEnd_ = next;
        } else if (n_ >= 1 && n_ < kMaxWord) {
            pendingStart_ = wordStart_;
            pendingEnd_ = end;
            pendingLength_ = n_;
        } else {
            pendingLength_ = 0;
        }
        confidence_ = 0.9 * confidence_ + 0.1 * score;
        n_ = 0;
        counts_ = 0;
    }

    ByteView in_;
    bool worksSuite_;
    StagedOutput* out_ = nullptr;
    uint64_t cleaned_ = 0;
    size_t n_ = 0;  // bytes of the current word (works-suite NULs not counted)
    uint64_t counts_ = 0;
    size_t wordStart_ = 0;
    size_t pendingStart_ = 0, pendingEnd_ = 0, pendingLength_ = 0;
    size_t acceptedEnd_ = 0;
    bool separatorBefore_ = false;
    double confidence_ = 1.0;
};

bool IsKeptBy8BitLegalize(uint8_t b) { return IsLegalASCII(b) || b > 127; }

// What ASCII8BitLegalize would drop (counted) and whether it would change
// anything at all (a NUL made a line feed changes a byte but drops none).
struct EightBitCount {
    uint64_t removed = 0;
    bool changes = false;
};
EightBitCount Count8BitLegalize(ByteView data) {
    EightBitCount count;
    const size_t L = data.size();
    for (size_t i = 0; i < L; ++i) {
        const uint8_t b = data.at(i);
        if (IsKeptBy8BitLegalize(b)) continue;
        count.changes = true;
        if (!(b == 0 && i > 0 && i + 1 < L && IsKeptBy8BitLegalize(data.at(i - 1)) && IsKeptBy8BitLegalize(data.at(i + 1))))
            ++count.removed;
    }
    return count;
}

// The text of `data` as ASCIILegalize2 gives it, except that an input the
// cleaning would leave unchanged gives no buffer (`unchanged`): its caller
// keeps the input's own.
struct Legalized {
    BufferPtr cleaned;
    uint64_t removed = 0;
    bool unchanged = false;
    bool stopped = false;
};
Legalized Legalize(ByteView data, bool worksSuite, const QuarnerProgress* controller) {
    Legalized r;
    TextSalvage measure(data, worksSuite);
    const TextSalvage::Outcome measured = measure.run(nullptr, controller);
    if (measured == TextSalvage::Outcome::Stopped) {
        r.stopped = true;
        return r;
    }
    if (measured == TextSalvage::Outcome::Done && NearlyAll(measure.cleanedLength(), data.size())) {
        // Nearly all of it reads as text: keep all of it but the control bytes.
        const EightBitCount count = Count8BitLegalize(data);
        if (!count.changes) {
            r.unchanged = true;
            return r;
        }
        r.cleaned = ASCII8BitLegalize(data, r.removed);
        return r;
    }
    StagedOutput out(data.size() + data.size() / 64 + 1024);
    TextSalvage writer(data, worksSuite);
    if (writer.run(&out, controller) == TextSalvage::Outcome::Stopped) {
        r.stopped = true;
        return r;
    }
    r.cleaned = out.finish();
    if (r.cleaned) r.removed = data.size() - std::min<uint64_t>(data.size(), r.cleaned->size());
    return r;
}

bool IsSalvagedTextType(std::string_view type) {
    for (std::string_view t : {"txt", "xml", "html", "js", "css", "svg", "ics", "vcf"})
        if (type == t) return true;
    return false;
}

}  // namespace

bool WordMakesSense(ByteView word, int context, double confidence) {
    uint64_t counts = 0;
    for (size_t i = 0; i < word.size() && i < kMaxWord; ++i) counts += kCountOf[word.at(i)];
    return MakesSense(word.size(), counts, context, confidence);
}

BufferPtr ASCII8BitLegalize(ByteView data, uint64_t& removed) {
    removed = 0;
    GrowingOutput out(data.size() + 1);
    const size_t L = data.size();
    size_t i = 0;
    while (i < L) {
        // Kept bytes go over in spans: plain text is one append.
        size_t end = i;
        while (end < L && IsKeptBy8BitLegalize(data.at(end))) ++end;
        if (end > i) out.append(data.data() + i, end - i);
        if (end == L) break;
        if (data.at(end) == 0 && end > 0 && IsKeptBy8BitLegalize(data.at(end - 1)) && end + 1 < L &&
            IsKeptBy8BitLegalize(data.at(end + 1))) {
            const uint8_t lineFeed = '\n';
            out.append(&lineFeed, 1);
        } else {
            ++removed;
        }
        i = end + 1;
    }
    BufferPtr kept = out.finish();
    return kept ? kept : MakeBuffer(std::vector<uint8_t>());
}

BufferPtr ASCIILegalize2(ByteView data, bool worksSuiteMode, uint64_t& removed, const QuarnerProgress* controller) {
    Legalized r = Legalize(data, worksSuiteMode, controller);
    removed = r.removed;
    if (r.stopped) return nullptr;
    return r.unchanged ? MakeBuffer(data) : r.cleaned;
}

int Quarner::quarneASCII(const BufferPtr& data, const std::string& from, const std::string& originally) {
    QuarnerProgress& c = quarnerController;
    const ByteView v = data ? data->view() : ByteView();
    const uint64_t L = v.size();
    if (L == 0) return 0;
    if (std::optional<std::string> utf8 = UTF16toUTF8(v)) {
        const BufferPtr text = MakeBuffer(std::string_view(*utf8));
        c.saveQuarne(text, 0, text->size(), "utf8.txt", originally, originally, 0);
        return 1;
    }
    const Legalized legal = Legalize(v, LowerExtension(originally) == "wps", &c);
    const BufferPtr cleaned = legal.unchanged ? data : legal.cleaned;
    const uint64_t removed = legal.removed;
    if (!cleaned || cleaned->size() == 0) return 0;
    int kept = 100 - static_cast<int>(removed * 100 / L);
    if (kept == 100 && removed > 0) kept = 99;
    if (kept == 0) kept = 1;
    std::string type = GuessExtension(cleaned->view());
    const bool recognised = IsSalvagedTextType(type);
    if (!recognised) type = "txt";
    // Text cleaned out of a decompressed stream is mostly noise unless a good
    // share of it was text.
    if (EndsWith(from, "inflated") && type == "txt" && kept <= 19) return 0;
    if (recognised && removed == 0) {
        c.saveQuarne(data, 0, L, type, from, originally, 0);
        return 1;
    }
    const std::string name = DeletingPathExtension(LastPathComponent(from)) + "(" + std::to_string(kept) + "% copy)";
    c.saveQuarne(cleaned, 0, cleaned->size(), type, name, originally, 0);
    return 1;
}

// ---- rows ----

namespace {

// Readable text, unless a whole-file reader took it out already or the input
// is XML (saved whole). Below the top level, Office Open XML parts and
// decompressed streams are left out: their text is markup or noise.
int ASCIIPass(ExtractorCall& c) {
    if (c.textHandled() || c.sniffed() == "xml") return 0;
    if (!c.topLevel()) {
        const std::string& ext = c.inputExtension();
        if (ext == "docx" || ext == "pptx" || ext == "xlsx" || EndsWith(c.from(), "inflated")) return 0;
    }
    return c.quarner()->quarneASCII(c.data(), c.from(), c.originally());
}

// XML inputs are kept whole, and their text between the tags beside them.
void XMLInput(ExtractorCall& c, WholeInputState& state) {
    c.emit({.offset = 0, .length = c.size(), .type = "xml.txt", .number = 0});
    ++state.count;
    const std::string text = SimpleStripTags(c.view());
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
        c.emitMade(MakeBuffer(std::string_view(text)), "txt", {}, 0);
        ++state.count;
    }
}

// SVG fonts are kept whole.
void SVGFontInput(ExtractorCall& c, WholeInputState& state) {
    c.emit({.offset = 0, .length = c.size(), .type = "font.svg", .number = 0});
    ++state.count;
}

}  // namespace

FormatRow ASCIIFormat() {
    using namespace std::string_view_literals;
    return {.type = "ascii", .preferenceKey = "scanForASCII", .passes = {{{ASCIIPass}, RunMode::Queued}},
            .alsoSaves = {"txt"},
            .inputReaders = {{.step = 4, .sniffedAs = {"xml"}, .whenSearching = {"ascii"}, .read = XMLInput},
                             {.step = 5, .sniffedAs = {"font.svg"}, .whenSearching = {"ascii"}, .read = SVGFontInput}},
            .fuzzSeed = "Plain words of a short note, kept whole.\n"sv, .onResourceFork = true,
            .skippedWhenTextHandled = true};
}

}  // namespace siltra
