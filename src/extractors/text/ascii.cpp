// Readable text: UTF-16 text converted to UTF-8, any other input cleaned of
// what does not read as text and saved with the share of it that was kept.
#include "extractors/text/ascii.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/byte_classes.h"
#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "extractors/text/utf16.h"
#include "engine/format_table.h"
#include "extractors/text/text_functions.h"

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
    kBlankedBytes,  // separators written as blanks
    kTextClassCount
};
using TextMasks = std::array<ByteMask, kTextClassCount>;
constexpr ByteClasses<kTextClassCount> kTextClasses({kSeparators, kControls, ByteSet::Range(128, 255),
                                                     ByteSet::Range('a', 'z'), ByteSet::Range('A', 'Z'),
                                                     ByteSet::Range('0', '9'), ByteSet::Of(std::string_view("\0\b\x80", 3))});

constexpr size_t kMaxWord = 255;

// `a` when `c`, else `b`, chosen without a branch: where the bytes decide,
// noise would mispredict most branches.
template <typename T>
T Select(bool c, T a, T b) {
    const T all = T{0} - static_cast<T>(c);
    return (a & all) | (b & ~all);
}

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

// What a word is judged by, in 32 bits: its length and bytes above 127,
// counted as it is read; for a word that could make sense, its lower-case
// letters and whether it has capitals, digits or other bytes, counted when
// it is judged; what stands around it.
constexpr uint32_t kCapitals = 1, kDigits = 2, kOthers = 4, kSeparatorBefore = 8;
constexpr uint32_t kTerminated = 16;    // ended by a separator, written after it
constexpr uint32_t kAfterControl = 32;  // ended by a control byte, which first lowers the confidence
struct WordFacts {
    static constexpr uint32_t kOneByte = 1, kOneHigh = 1 << 8, kOneLower = 1 << 16;
    static constexpr uint32_t Flag(uint32_t f) { return f << 24; }

    uint32_t packed = 0;

    unsigned n() const { return packed & 0xFF; }
    unsigned high() const { return (packed >> 8) & 0xFF; }
    unsigned lower() const { return (packed >> 16) & 0xFF; }
    bool has(uint32_t f) const { return packed & Flag(f); }
    int context() const { return (has(kSeparatorBefore) ? 1 : 0) + (has(kTerminated) ? 1 : 0); }

    // Counts a byte's letters (its length and high bytes are counted already).
    void addLetters(uint8_t b) {
        const bool lower = b >= 'a' && b <= 'z', capital = b >= 'A' && b <= 'Z', digit = b >= '0' && b <= '9';
        packed += lower ? kOneLower : 0;
        packed |= Flag((capital ? kCapitals : 0u) | (digit ? kDigits : 0u) |
                       (b <= 127 && !lower && !capital && !digit ? kOthers : 0u));
    }
};

bool MakesSense(size_t n, const WordFacts& w, int context, double confidence) {
    if (n > 4 && context == 2 && w.high() == 0) return true;
    const bool doubtful = confidence < 0.9 && context < 2;
    if (n > 4 && w.high() > 4 && doubtful) return false;
    if (n < 5 && w.high() > 0 && doubtful) return false;
    if (n <= 2 && confidence < 0.25) return false;
    if (w.lower() < 2 * w.high()) return false;
    const int kinds = (w.has(kDigits) ? 1 : 0) + (w.has(kOthers) ? 1 : 0) + (w.has(kCapitals) ? 1 : 0) +
                      (w.lower() > 0 ? 1 : 0);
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

// Counts the letters of word bytes `bytes` of a block.
void AddLetters(WordFacts& w, ByteMask bytes, const TextMasks& m) {
    const ByteMask others = bytes & ~(m[kHighBytes] | m[kLowerCaseBytes] | m[kCapitalBytes] | m[kDigitBytes]);
    w.packed += static_cast<uint32_t>(CountBytes(m[kLowerCaseBytes] & bytes)) * WordFacts::kOneLower;
    w.packed |= WordFacts::Flag(((m[kCapitalBytes] & bytes) ? kCapitals : 0u) | ((m[kDigitBytes] & bytes) ? kDigits : 0u) |
                                (others ? kOthers : 0u));
}

// Whether cleaned text of `cleaned` bytes is more than 95% of `length`.
bool NearlyAll(uint64_t cleaned, uint64_t length) { return 20 * cleaned > 19 * length; }

// The words that end in one block, as facts for judging them and offsets
// for writing them: one word at most for each byte of the block, one more
// for a word cut at its longest, one more where the input ends.
struct BlockWords {
    static constexpr size_t kMost = kByteMaskBytes + 2;
    size_t at = 0;      // the block
    TextMasks masks{};  // its bytes' classes
    std::array<WordFacts, kMost> facts;
    std::array<size_t, kMost> start;  // its first byte (its terminator, when it is empty)
    std::array<size_t, kMost> end;    // where its terminator or control byte stands, if any
    size_t count = 0;
};

// Splits the input into words, 64 bytes at a time. Every byte that is no
// word byte is a separator or a control byte, so the block's masks give the
// words as runs between those: a word costs a few bit operations however
// long it is, and no branch that the bytes decide (noise would mispredict
// most of them).
class WordReader {
public:
    WordReader(ByteView in, bool worksSuite) : in_(in), worksSuite_(worksSuite) {}

    // The words that end in the block at `at`.
    void read(size_t at, BlockWords& words) {
        words.at = at;
        words.masks = kTextClasses.classify(in_, at);
        const TextMasks& m = words.masks;
        const ByteMask ends = m[kSeparatorBytes] | m[kControlBytes];
        const ByteMask wordBytes = MaskBetween(0, std::min(kByteMaskBytes, in_.size() - at)) & ~ends;
        OpenWord w = open_;
        size_t count = 0;
        size_t from = 0;
        for (ByteMask left = worksSuite_ ? ends & ~SkippedNuls(at, m[kSeparatorBytes]) : ends; left != 0;
             left &= left - 1) {
            const auto end = static_cast<size_t>(std::countr_zero(left));
            ByteMask run = ((ByteMask{1} << end) - (ByteMask{1} << from)) & wordBytes;
            if (w.facts.n() + CountBytes(run) > kMaxWord) [[unlikely]]
                cutLongWord(w, at, run, m, words, count);
            // A word starts at its first byte; an empty one where its
            // terminator stands.
            w.start = Select(w.facts.n() == 0, at + static_cast<size_t>(std::countr_zero(run | ByteMask{1} << end)), w.start);
            addBytes(w, run, m);
            // A separator ends the word, a control byte one long enough to
            // stand alone (a shorter one was noise and starts over). The
            // word is written down either way and counted only if it ended.
            const uint32_t control = (m[kControlBytes] >> end) & 1;
            words.facts[count].packed = w.facts.packed | WordFacts::Flag(kTerminated << control) |
                                        WordFacts::Flag(kSeparatorBefore * w.separatorBefore);
            words.start[count] = w.start;
            words.end[count] = at + end;
            count += (control ^ 1) | (w.facts.n() > 3);
            w.facts = {};
            w.separatorBefore = control ^ 1;
            from = end + 1;
        }
        if (from < kByteMaskBytes) {
            ByteMask run = wordBytes & ~((ByteMask{1} << from) - 1);
            if (w.facts.n() + CountBytes(run) > kMaxWord) [[unlikely]]
                cutLongWord(w, at, run, m, words, count);
            w.start = Select(w.facts.n() == 0, at + static_cast<size_t>(std::countr_zero(run)), w.start);
            addBytes(w, run, m);
            // The word goes on in the next block: its letters here are
            // counted now, while the masks are at hand (see CountLetters).
            AddLetters(w.facts, run, m);
        }
        open_ = w;
        words.count = count;
    }
    // The word the input ends in, if any.
    void finish(BlockWords& words) {
        words.at = in_.size();  // its letters are all counted
        words.count = 0;
        if (open_.facts.n() > 0) endUnterminated(open_, in_.size(), words, words.count);
    }

private:
    struct OpenWord {
        WordFacts facts;
        size_t start = 0;
        uint32_t separatorBefore = 0;
    };

    static bool IsPrintable(uint8_t b) { return b >= 32 && b < 127; }

    // In works-suite mode a NUL between two printable bytes is the high
    // byte of a UTF-16 character: the word goes on over it.
    ByteMask SkippedNuls(size_t at, ByteMask separators) const {
        ByteMask skipped = 0;
        for (ByteMask s = separators; s != 0; s &= s - 1) {
            const size_t i = at + static_cast<size_t>(std::countr_zero(s));
            if (in_.at(i) == 0 && IsPrintable(in_.at(i - 1, 0)) && IsPrintable(in_.at(i + 1, 0))) skipped |= s & (~s + 1);
        }
        return skipped;
    }

    // The longest word ends before its next byte, which starts another:
    // the bytes of `run` it has room for join it, and `run` keeps the rest.
    [[gnu::noinline]] static void cutLongWord(OpenWord& w, size_t at, ByteMask& run, const TextMasks& m,
                                              BlockWords& words, size_t& count) {
        while (w.facts.n() + CountBytes(run) > kMaxWord) {
            const ByteMask taken = FirstBits(run, kMaxWord - w.facts.n());
            if (w.facts.n() == 0 && taken != 0) w.start = at + static_cast<size_t>(std::countr_zero(taken));
            addBytes(w, taken, m);
            run &= ~taken;
            endUnterminated(w, at + static_cast<size_t>(std::countr_zero(run)), words, count);
        }
    }
    static void addBytes(OpenWord& w, ByteMask bytes, const TextMasks& m) {
        w.facts.packed += static_cast<uint32_t>(CountBytes(bytes)) * WordFacts::kOneByte +
                          static_cast<uint32_t>(CountBytes(m[kHighBytes] & bytes)) * WordFacts::kOneHigh;
    }
    // A word cut at its longest, or the last one of the input, ends at
    // `end` without a terminator.
    static void endUnterminated(OpenWord& w, size_t end, BlockWords& words, size_t& count) {
        words.facts[count].packed = w.facts.packed | WordFacts::Flag(kSeparatorBefore * w.separatorBefore);
        words.start[count] = w.start;
        words.end[count] = end;
        ++count;
        w.facts = {};
        w.separatorBefore = 0;
    }

    ByteView in_;
    bool worksSuite_ = false;
    OpenWord open_;
};

// A word that could make sense (2 to 128 bytes, fewer than half of them
// high) gets its letters counted from the block's masks, few words of noise
// do; a word that began in an earlier block brought the letters it had
// there.
void CountLetters(BlockWords& words) {
    const TextMasks& m = words.masks;
    for (size_t i = 0; i < words.count; ++i) {
        WordFacts& w = words.facts[i];
        if (w.n() < 2 || w.n() > 128 || 2 * w.high() >= w.n()) continue;
        const size_t from = std::max(words.start[i], words.at) - words.at, to = words.end[i] - words.at;
        AddLetters(w, MaskBetween(from, to) & ~(m[kSeparatorBytes] | m[kControlBytes]), m);
    }
}

// A word's score when judged with confidence `c`. The words noise is made
// of score c times a factor plus a constant, both chosen without a branch;
// only a word that could make sense takes one, rarely in noise and nearly
// always in text, so it is well predicted either way.
double Score(const WordFacts& w, double c) {
    const unsigned n = w.n(), high = w.high();
    if (n >= 2 && n <= 128 && 2 * high < n) return MakesSense(n, w, w.context(), c) ? 1.0 : 0.4;
    // Empty words with a separator beside them: c x 0.99; one-byte words:
    // c x 0.9, or x 0.8 when high or when the confidence is low; longer
    // words: 0, or 0.4 when over 128 bytes with few high ones in trusted
    // text.
    static constexpr std::array<double, 4> kFactor = {0.0, 0.99, 0.9, 0.8};
    static constexpr std::array<double, 2> kConstant = {0.0, 0.4};
    const size_t factor = (n == 0 && w.context() > 0) + (n == 1) * (2 + !(high == 0 && c > 0.08));
    const size_t constant = n > 128 && c > 0.5 && 5 * high < n;
    return c * kFactor[factor] + kConstant[constant];
}

// The confidence after word `w` from the one before it (a control byte
// that ended the word lowered it first; times 1.0 changes nothing); `kept`
// says whether the word is kept, its score being above one half.
double After(const WordFacts& w, double c, bool& kept) {
    static constexpr std::array<double, 2> kLoweredBy = {1.0, 0.9};
    const double judged = c * kLoweredBy[w.has(kAfterControl)];
    const double score = Score(w, judged);
    kept = score > 0.5;
    return 0.9 * judged + 0.1 * score;
}

// The word-by-word reading, one block at a time: its words are read, judged
// with the running confidence, and written.
class TextSalvage {
public:
    // `source`, when given, holds the bytes of `in` and gets back the pages
    // read already.
    TextSalvage(ByteView in, bool worksSuite, CleanedText& out, const Buffer* source = nullptr)
        : in_(in), worksSuite_(worksSuite), out_(out), reader_(in, worksSuite), source_(source) {}

    // False when `controller` asked to stop.
    bool run(const QuarnerProgress* controller);

    // The reading itself (`run` picks the build of it to use).
    bool readAll(const QuarnerProgress* controller) {
        constexpr size_t kCheckEvery = 1 << 16;
        for (size_t at = 0; at < in_.size(); at += kByteMaskBytes) {
            if (at % kCheckEvery == 0 && controller && controller->stopQuarner()) return false;
            if (at % limits::kScanWindow == 0 && at > 0 && source_) {
                // A disk image costs its window, not its size: what is read
                // goes back (a span still to be copied reads it again).
                source_->dropPages(at - limits::kScanWindow, limits::kScanWindow);
            }
            reader_.read(at, words_);
            judgeAndWrite();
        }
        reader_.finish(words_);
        judgeAndWrite();
        return true;
    }

private:
    void judgeAndWrite() {
        CountLetters(words_);
        bool allKept = true;
        for (size_t i = 0; i < words_.count; ++i) {
            confidence_ = After(words_.facts[i], confidence_, kept_[i]);
            allKept &= kept_[i];
        }
        if (allKept && words_.count > 1 && readsAsItStands()) {
            // Text as it stands: the words after the first follow one
            // another, and go out as one range.
            write(0);
            const size_t last = words_.count - 1, next = NextAfter(words_.facts[last], words_.end[last]);
            out_.copy(acceptedEnd_, next - acceptedEnd_);
            acceptedEnd_ = next;
        } else {
            for (size_t i = 0; i < words_.count; ++i)
                if (kept_[i]) write(i);
        }
        // The block's last word is the one before the next block's first.
        if (words_.count > 0) {
            const size_t last = words_.count - 1;
            before_ = {words_.start[last], words_.end[last], words_.facts[last].n(), kept_[last]};
        }
    }

    // Whether the block's words, all kept, go out exactly as they stand in
    // it: no control byte is dropped, no separator becomes a blank, no NUL
    // of UTF-16 is left out.
    bool readsAsItStands() const {
        return !worksSuite_ && (words_.masks[kControlBytes] | words_.masks[kBlankedBytes]) == 0;
    }

    // Where the reading goes on after a word that ends at `end`.
    static size_t NextAfter(const WordFacts& w, size_t end) {
        return w.has(kTerminated) || w.has(kAfterControl) ? end + 1 : end;
    }

    // A word's bytes from `start` to `end`: `length` of them, or fewer when
    // works-suite NULs stand among them.
    void writeWord(size_t start, size_t end, size_t length) {
        if (length == end - start) return out_.copy(start, length);
        const ByteView word = in_.sub(start, end - start);
        for (size_t k = 0; k < word.size(); ++k)
            if (word.at(k) != 0) out_.put(word.at(k));
    }

    // A kept word goes out with the separator that ended it (NUL, backspace
    // and 128 as blanks), after a line feed where more than 64 bytes were
    // left out, and after the word before it when that one was rejected
    // (unless empty or of the longest length).
    void write(size_t i) {
        const WordFacts& w = words_.facts[i];
        const size_t start = words_.start[i], end = words_.end[i];
        const Before before = i > 0 ? Before{words_.start[i - 1], words_.end[i - 1], words_.facts[i - 1].n(), kept_[i - 1]}
                                    : before_;
        if (start - acceptedEnd_ > 64) out_.put('\n');
        if (!before.kept && before.n >= 1 && before.n < kMaxWord) {
            writeWord(before.start, before.end, before.n);
            out_.put(' ');
        }
        writeWord(start, end, w.n());
        if (w.has(kTerminated)) {
            const uint8_t b = in_.at(end);
            out_.put(b == 0 || b == 8 || b == 128 ? ' ' : b);
        }
        acceptedEnd_ = NextAfter(w, end);
    }

    // The word judged last, as the next kept word needs it.
    struct Before {
        size_t start = 0, end = 0, n = 0;
        bool kept = true;
    };

    ByteView in_;
    bool worksSuite_;
    CleanedText& out_;
    WordReader reader_;
    BlockWords words_;
    std::array<bool, BlockWords::kMost> kept_{};
    double confidence_ = 1.0;
    Before before_;
    size_t acceptedEnd_ = 0;
    const Buffer* source_ = nullptr;
};

#if SILTRA_BYTE_CLASSES_AVX2
// In noise the confidence decays by a tenth a word, into the subnormal
// numbers, where every multiply and add takes a slow microcode path. Read
// as zero there, they judge every word as before (a subnormal confidence
// scores below every bound, and the next kept word's tenth makes it normal
// again with the same rounding), at full speed.
class SubnormalsAsZero {
public:
    SubnormalsAsZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~SubnormalsAsZero() { _mm_setcsr(saved_); }
    SubnormalsAsZero(const SubnormalsAsZero&) = delete;
    SubnormalsAsZero& operator=(const SubnormalsAsZero&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
};

// The reading compiled once more for processors with AVX2 (and the bit
// instructions that came with it), everything inlined: the byte classes'
// lookups fold into the loop, and counting a mask's bytes is one
// instruction.
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) bool ReadAllVectorized(TextSalvage& salvage,
                                                                                  const QuarnerProgress* controller) {
    const SubnormalsAsZero fast;
    return salvage.readAll(controller);
}
bool TextSalvage::run(const QuarnerProgress* controller) {
    static const bool vectorized = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                                   __builtin_cpu_supports("popcnt");
    return vectorized ? ReadAllVectorized(*this, controller) : readAll(controller);
}
#else
bool TextSalvage::run(const QuarnerProgress* controller) { return readAll(controller); }
#endif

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
Legalized Legalize(ByteView data, bool worksSuite, const QuarnerProgress* controller,
                   const Buffer* source = nullptr) {
    Legalized r;
    {
        CleanedText out(data, data.size() + data.size() / 64 + 1024);
        if (!TextSalvage(data, worksSuite, out, source).run(controller)) {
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
    WordFacts facts;
    for (size_t i = 0; i < word.size() && i < kMaxWord; ++i) {
        facts.packed += word.at(i) > 127 ? WordFacts::kOneHigh : 0;
        facts.addLetters(word.at(i));
    }
    return MakesSense(word.size(), facts, context, confidence);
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

int quarneASCII(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L == 0) return 0;
    if (std::optional<std::string> utf8 = UTF16toUTF8(v)) {
        c.emitMade(MakeBuffer(std::string_view(*utf8)), "utf8.txt", c.originally(), 0);
        return c.found();
    }
    const Legalized legal = Legalize(v, c.inputExtension() == "wps", &c.progress(), c.data().get());
    const BufferPtr cleaned = legal.unchanged ? c.data() : legal.cleaned;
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
    if (EndsWith(c.from(), "inflated") && type == "txt" && kept <= 19) return 0;
    if (recognised && removed == 0) {
        c.emit({.offset = 0, .length = L, .type = type, .number = 0});
        return c.found();
    }
    const std::string name = DeletingPathExtension(LastPathComponent(c.from())) + "(" + std::to_string(kept) + "% copy)";
    c.emitMade(cleaned, type, name, 0);
    return c.found();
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
    return quarneASCII(c);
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
