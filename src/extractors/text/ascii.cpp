// Readable text: UTF-16 text converted to UTF-8, any other input cleaned of
// what does not read as text and saved with the share of it that was kept.
#include "extractors/text/ascii.h"

#include <array>
#include <utility>

#include "engine/growing_output.h"
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"
#include "extractors/text/utf16.h"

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
        for (size_t i = 0; i < n; ++i) staged_[n_ + i] = bytes[i];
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

class TextSalvage {
public:
    TextSalvage(ByteView in, bool worksSuite)
        : in_(in), worksSuite_(worksSuite), out_(in.size() + in.size() / 64 + 1024) {}

    BufferPtr run(const QuarnerProgress* controller) {
        const size_t L = in_.size();
        for (size_t i = 0; i < L; ++i) {
            if ((i & 0xFFFFF) == 0 && controller && controller->stopQuarner()) return nullptr;
            const uint8_t b = in_.at(i);
            switch (kClass[b]) {
            case kWordByte:
                if (n_ == kMaxWord) {
                    endWord(i, kNoTerminator);
                    separatorBefore_ = false;
                }
                if (n_ == 0) wordStart_ = i;
                (*word_)[n_++] = b;
                counts_ += kCountOf[b];
                break;
            case kControl:
                // Dropped; it ends a word long enough to stand alone, a
                // shorter one was noise and starts over.
                if (n_ > 3) {
                    confidence_ *= 0.9;
                    endWord(i + 1, kNoTerminator);
                } else {
                    n_ = 0;
                    counts_ = 0;
                }
                separatorBefore_ = false;
                break;
            default:
                if (worksSuite_ && b == 0 && IsPrintable(in_.at(i - 1, 0)) && IsPrintable(in_.at(i + 1, 0))) break;
                if (n_ == 0) wordStart_ = i;
                endWord(i + 1, b);
                separatorBefore_ = true;
                break;
            }
        }
        if (n_ > 0) endWord(L, kNoTerminator);
        return out_.finish();
    }

private:
    static constexpr int kNoTerminator = -1;
    static bool IsPrintable(uint8_t b) { return b >= 32 && b < 127; }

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

    // Judges the word just read; `next` is where the input goes on.
    void endWord(size_t next, int terminator) {
        const int context = (separatorBefore_ ? 1 : 0) + (terminator != kNoTerminator ? 1 : 0);
        const double score = scoreWord(context);
        if (score > 0.5) {
            if (wordStart_ - acceptedEnd_ > 64) out_.put('\n');
            if (pendingLength_ > 0) {
                out_.put(pending_->data(), pendingLength_);
                out_.put(' ');
                pendingLength_ = 0;
            }
            out_.put(word_->data(), n_);
            if (terminator != kNoTerminator)
                out_.put(terminator == 0 || terminator == 8 || terminator == 128 ? ' ' : static_cast<uint8_t>(terminator));
            acceptedEnd_ = next;
        } else if (n_ >= 1 && n_ < kMaxWord) {
            std::swap(word_, pending_);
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
    StagedOutput out_;
    std::array<uint8_t, kMaxWord> wordA_{}, wordB_{};
    std::array<uint8_t, kMaxWord>* word_ = &wordA_;
    std::array<uint8_t, kMaxWord>* pending_ = &wordB_;
    size_t n_ = 0;
    uint64_t counts_ = 0;
    size_t pendingLength_ = 0;
    size_t wordStart_ = 0;
    size_t acceptedEnd_ = 0;
    bool separatorBefore_ = false;
    double confidence_ = 1.0;
};

bool IsKeptBy8BitLegalize(uint8_t b) { return IsLegalASCII(b) || b > 127; }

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
    removed = 0;
    BufferPtr cleaned = TextSalvage(data, worksSuiteMode).run(controller);
    if (!cleaned) return nullptr;
    // Nearly all of it reads as text: keep all of it but the control bytes.
    if (20 * static_cast<uint64_t>(cleaned->size()) > 19 * static_cast<uint64_t>(data.size()))
        return ASCII8BitLegalize(data, removed);
    removed = data.size() - cleaned->size();
    return cleaned;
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
    uint64_t removed = 0;
    const BufferPtr cleaned = ASCIILegalize2(v, LowerExtension(originally) == "wps", removed, &c);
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
