// Readable text: UTF-16 text converted to UTF-8, any other input cleaned of
// what does not read as text and saved with the share of it that was kept.
#include "extractors/text/ascii.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "engine/byte_classes.h"
#include "engine/growing_output.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "extractors/text/utf16.h"

namespace siltra {
namespace {

// Separators end a word and are kept after it; control bytes are dropped
// (ending a word long enough to stand alone); every other byte is part of a
// word.
constexpr ByteSet kSeparators = ByteSet::Of(std::string_view("\0\b\t\n\r \"(),-./:;[]_{}\x80", 21));
constexpr ByteSet kControls = ByteSet::Range(0, 31) & ~kSeparators;

// What a word is read with: where it ends, and its kinds of bytes (128, the
// only high byte that is no word byte, is never counted).
enum TextClass : size_t {
    kSeparatorBytes,
    kControlBytes,
    kHighBytes,
    kLowerCaseBytes,
    kCapitalBytes,
    kDigitBytes,
    kTextClassCount
};
using TextMasks = std::array<ByteMask, kTextClassCount>;
constexpr ByteClasses<kTextClassCount> kTextClasses({kSeparators, kControls, ByteSet::Range(128, 255),
                                                     ByteSet::Range('a', 'z'), ByteSet::Range('A', 'Z'),
                                                     ByteSet::Range('0', '9')});

// What a word is judged by: its lower-case letters and bytes above 127 by
// number, its capitals, digits and other bytes only by whether it has any.
struct WordBytes {
    unsigned lower = 0, high = 0;
    bool capitals = false, digits = false, others = false;

    void add(ByteMask bytes, const TextMasks& m) {
        lower += CountBytes(m[kLowerCaseBytes] & bytes);
        high += CountBytes(m[kHighBytes] & bytes);
        capitals = capitals || (m[kCapitalBytes] & bytes) != 0;
        digits = digits || (m[kDigitBytes] & bytes) != 0;
        others = others || (bytes & ~(m[kLowerCaseBytes] | m[kHighBytes] | m[kCapitalBytes] | m[kDigitBytes])) != 0;
    }
    void add(uint8_t b) {
        const bool isLower = b >= 'a' && b <= 'z', isCapital = b >= 'A' && b <= 'Z', isDigit = b >= '0' && b <= '9';
        lower += isLower;
        high += b > 127;
        capitals = capitals || isCapital;
        digits = digits || isDigit;
        others = others || (b <= 127 && !isLower && !isCapital && !isDigit);
    }
};

constexpr size_t kMaxWord = 255;

// The lowest `n` set bits of `bits`.
ByteMask FirstBits(ByteMask bits, size_t n) {
    ByteMask first = 0;
    for (; n > 0 && bits != 0; --n) {
        const ByteMask lowest = bits & (~bits + 1);
        first |= lowest;
        bits ^= lowest;
    }
    return first;
}

bool MakesSense(size_t n, const WordBytes& w, int context, double confidence) {
    if (n > 4 && context == 2 && w.high == 0) return true;
    const bool doubtful = confidence < 0.9 && context < 2;
    if (n > 4 && w.high > 4 && doubtful) return false;
    if (n < 5 && w.high > 0 && doubtful) return false;
    if (n <= 2 && confidence < 0.25) return false;
    if (w.lower < 2 * w.high) return false;
    const int kinds = w.digits + w.others + w.capitals + (w.lower > 0);
    return kinds + (n < 10 && confidence < 0.9 ? 1 : 0) < 3;
}

// The cleaned text. Most of it is ranges of the input written in order, so a
// range that goes on where the last one ended in the input only lengthens a
// pending span: text kept as it stands is copied once, when the span is
// written out, and not at all when nearly all the input turns out to be
// text and the cleaned copy is dropped.
class CleanedText {
public:
    CleanedText(ByteView in, uint64_t cap) : in_(in), out_(cap) {}

    uint64_t size() const { return size_; }

    void copy(size_t start, size_t length) {
        size_ += length;
        if (spanLength_ > 0 && spanStart_ + spanLength_ == start) {
            spanLength_ += length;
            return;
        }
        writeSpan();
        spanStart_ = start;
        spanLength_ = length;
    }
    void put(uint8_t b) {
        ++size_;
        const size_t next = spanStart_ + spanLength_;
        if (spanLength_ > 0 && next < in_.size() && in_.at(next) == b) {
            ++spanLength_;
            return;
        }
        writeSpan();
        if (staged_ == staging_.size()) flushStaging();
        staging_[staged_++] = b;
    }
    BufferPtr finish() {
        writeSpan();
        flushStaging();
        if (failed_) return nullptr;
        BufferPtr done = out_.finish();
        return done ? done : MakeBuffer(std::vector<uint8_t>());
    }

private:
    // Short spans join the single bytes in the staging area, so that a word
    // costs a copy rather than a call into the growing output.
    void writeSpan() {
        const ByteView span = in_.sub(spanStart_, spanLength_);
        spanLength_ = 0;
        if (span.empty()) return;
        if (span.size() > staging_.size() - staged_) flushStaging();
        if (span.size() > staging_.size()) return append(span);
        std::copy(span.data(), span.data() + span.size(), staging_.begin() + static_cast<std::ptrdiff_t>(staged_));
        staged_ += span.size();
    }
    void flushStaging() {
        append(ByteView(staging_.data(), staged_));
        staged_ = 0;
    }
    void append(ByteView bytes) {
        if (!bytes.empty() && !out_.append(bytes.data(), bytes.size())) failed_ = true;
    }

    ByteView in_;
    GrowingOutput out_;
    uint64_t size_ = 0;
    size_t spanStart_ = 0, spanLength_ = 0;
    std::array<uint8_t, 1 << 16> staging_;
    size_t staged_ = 0;
    bool failed_ = false;
};

// Whether cleaned text of `cleaned` bytes is more than 95% of `length`.
bool NearlyAll(uint64_t cleaned, uint64_t length) { return 20 * cleaned > 19 * length; }

// The word-by-word reading, 64 bytes at a time: the block's masks say where
// words end and what kinds of bytes they hold, so a word costs a few bit
// operations however long it is, and its bytes are copied only if it is
// kept. Words are ranges of the input (in works-suite mode they may hold
// skipped NULs, left out when written).
class TextSalvage {
public:
    TextSalvage(ByteView in, bool worksSuite, CleanedText& out) : in_(in), worksSuite_(worksSuite), out_(out) {}

    // False when `controller` asked to stop.
    bool run(const QuarnerProgress* controller) {
        constexpr size_t kCheckEvery = 1 << 16;
        for (size_t at = 0; at < in_.size(); at += kByteMaskBytes) {
            if (at % kCheckEvery == 0 && controller && controller->stopQuarner()) return false;
            readBlock(at, kTextClasses.classify(in_, at));
        }
        if (n_ > 0) endWord(in_.size(), kNoTerminator, in_.size());
        return true;
    }

private:
    static constexpr int kNoTerminator = -1;
    static bool IsPrintable(uint8_t b) { return b >= 32 && b < 127; }

    void readBlock(size_t at, const TextMasks& m) {
        const ByteMask inView = MaskBetween(0, std::min(kByteMaskBytes, in_.size() - at));
        const ByteMask wordBytes = inView & ~(m[kSeparatorBytes] | m[kControlBytes]);
        size_t from = 0;
        for (ByteMask ends = m[kSeparatorBytes] | m[kControlBytes]; ends != 0; ends &= ends - 1) {
            const auto end = static_cast<size_t>(std::countr_zero(ends));
            addToWord(at, wordBytes & MaskBetween(from, end), m);
            if ((m[kControlBytes] >> end) & 1) {
                endAtControl(at + end);
            } else {
                endAtSeparator(at + end);
            }
            from = end + 1;
        }
        addToWord(at, wordBytes & MaskBetween(from, kByteMaskBytes), m);
    }

    // Word bytes of the block at `at` join the current word; the longest
    // word ends before its next byte, which starts another.
    void addToWord(size_t at, ByteMask bytes, const TextMasks& m) {
        while (bytes != 0) {
            if (n_ == kMaxWord) {
                const size_t next = at + static_cast<size_t>(std::countr_zero(bytes));
                endWord(next, kNoTerminator, next);
                separatorBefore_ = false;
            }
            // More bytes than the word has room for: it takes the first ones.
            const size_t room = kMaxWord - n_;
            const ByteMask taken = CountBytes(bytes) > room ? FirstBits(bytes, room) : bytes;
            if (n_ == 0) wordStart_ = at + static_cast<size_t>(std::countr_zero(taken));
            n_ += CountBytes(taken);
            kinds_.add(taken, m);
            bytes &= ~taken;
        }
    }

    // Dropped; it ends a word long enough to stand alone, a shorter one was
    // noise and starts over.
    void endAtControl(size_t at) {
        if (n_ > 3) {
            confidence_ *= 0.9;
            endWord(at, kNoTerminator, at + 1);
        } else {
            n_ = 0;
            kinds_ = {};
        }
        separatorBefore_ = false;
    }

    void endAtSeparator(size_t at) {
        const uint8_t b = in_.at(at);
        // The high byte of a UTF-16 character: the word goes on.
        if (worksSuite_ && b == 0 && IsPrintable(in_.at(at - 1, 0)) && IsPrintable(in_.at(at + 1, 0))) return;
        if (n_ == 0) wordStart_ = at;
        endWord(at, b, at + 1);
        separatorBefore_ = true;
    }

    double scoreWord(int context) const {
        const unsigned high = kinds_.high;
        if (n_ > 128) return confidence_ > 0.5 && 5 * high < n_ ? 0.4 : 0.0;
        if (n_ >= 2) {
            if (2 * high >= n_) return 0.0;
            return MakesSense(n_, kinds_, context, confidence_) ? 1.0 : 0.4;
        }
        if (n_ == 1) return high == 0 && confidence_ > 0.08 ? confidence_ * 0.9 : confidence_ * 0.8;
        return context > 0 ? confidence_ * 0.99 : 0.0;
    }

    // The word's bytes from `start` to `end`, without works-suite NULs.
    void writeWord(size_t start, size_t end, size_t length) {
        if (length == end - start) return out_.copy(start, length);
        const ByteView word = in_.sub(start, end - start);
        for (size_t k = 0; k < word.size(); ++k)
            if (word.at(k) != 0) out_.put(word.at(k));
    }

    // Judges the word that ends at `end` (where its terminator stands, if
    // any); `next` is where the reading goes on.
    void endWord(size_t end, int terminator, size_t next) {
        const int context = (separatorBefore_ ? 1 : 0) + (terminator != kNoTerminator ? 1 : 0);
        const double score = scoreWord(context);
        if (score > 0.5) {
            if (wordStart_ - acceptedEnd_ > 64) out_.put('\n');
            if (pendingLength_ > 0) {
                writeWord(pendingStart_, pendingEnd_, pendingLength_);
                out_.put(' ');
                pendingLength_ = 0;
            }
            writeWord(wordStart_, end, n_);
            if (terminator != kNoTerminator)
                out_.put(terminator == 0 || terminator == 8 || terminator == 128 ? ' ' : static_cast<uint8_t>(terminator));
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
        kinds_ = {};
    }

    ByteView in_;
    bool worksSuite_;
    CleanedText& out_;
    size_t n_ = 0;  // bytes of the current word (works-suite NULs not counted)
    WordBytes kinds_;
    size_t wordStart_ = 0;
    size_t pendingStart_ = 0, pendingEnd_ = 0, pendingLength_ = 0;
    size_t acceptedEnd_ = 0;
    bool separatorBefore_ = false;
    double confidence_ = 1.0;
};

// ASCII8BitLegalize keeps legal text bytes and bytes above 127: it drops
// the other control bytes, or makes a NUL a line feed.
constexpr ByteSet kNotKeptBy8Bit = ByteSet::Range(0, 31) & ~ByteSet::Of("\t\n\r");
constexpr ByteClasses<1> kEightBitClasses({kNotKeptBy8Bit});
bool IsKeptBy8BitLegalize(uint8_t b) { return !kNotKeptBy8Bit.contains(b); }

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
    {
        CleanedText out(data, data.size() + data.size() / 64 + 1024);
        if (!TextSalvage(data, worksSuite, out).run(controller)) {
            r.stopped = true;
            return r;
        }
        if (!NearlyAll(out.size(), data.size())) {
            r.cleaned = out.finish();
            if (r.cleaned) r.removed = data.size() - std::min<uint64_t>(data.size(), r.cleaned->size());
            return r;
        }
    }
    // Nearly all of it reads as text: keep all of it but the control bytes.
    if (kEightBitClasses.findFirst(data, 0) == data.size()) {
        r.unchanged = true;
        return r;
    }
    r.cleaned = ASCII8BitLegalize(data, r.removed);
    return r;
}

bool IsSalvagedTextType(std::string_view type) {
    for (std::string_view t : {"txt", "xml", "html", "js", "css", "svg", "ics", "vcf"})
        if (type == t) return true;
    return false;
}

}  // namespace

bool WordMakesSense(ByteView word, int context, double confidence) {
    WordBytes kinds;
    for (size_t i = 0; i < word.size() && i < kMaxWord; ++i) kinds.add(word.at(i));
    return MakesSense(word.size(), kinds, context, confidence);
}

BufferPtr ASCII8BitLegalize(ByteView data, uint64_t& removed) {
    removed = 0;
    GrowingOutput out(data.size() + 1);
    for (size_t i = 0; i < data.size();) {
        // Kept bytes go over in spans: plain text is one append.
        const size_t end = kEightBitClasses.findFirst(data, 0, i);
        const ByteView kept = data.sub(i, end - i);
        if (!kept.empty()) out.append(kept.data(), kept.size());
        if (end == data.size()) break;
        if (data.at(end) == 0 && end > 0 && IsKeptBy8BitLegalize(data.at(end - 1)) && end + 1 < data.size() &&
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

}  // namespace siltra
