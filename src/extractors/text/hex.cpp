// Hexadecimal dumps inside text: long runs of hexadecimal text are decoded;
// what they decode to is saved when it is a known file, else scanned.
#include "extractors/text/hex.h"

#include <array>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

constexpr uint8_t kSkip = 16;   // white space: ignored
constexpr uint8_t kBreak = 17;  // anything else: ends a pair

constexpr std::array<uint8_t, 256> kNibble = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int digit = HexDigitValue(static_cast<uint8_t>(c));
        t[c] = digit >= 0 ? static_cast<uint8_t>(digit) : kBreak;
    }
    for (uint8_t c : {'\t', '\n', '\r', ' '}) t[c] = kSkip;
    return t;
}();

bool IsASCIILetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsHexDigit(uint8_t b) { return kNibble[b] < 16; }

// Where a run of hexadecimal text ends.
constexpr ByteClasses<1> kNotHex({~kHexTextBytes});

}  // namespace

BufferPtr HexDecode(ByteView text) {
    GrowingOutput out(text.size() / 2 + 1);
    std::array<uint8_t, 1 << 16> staged;
    size_t n = 0;
    int pending = -1;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        if (n == staged.size()) {
            out.append(staged.data(), n);
            n = 0;
        }
        // Two digits in a row with none waiting: the common case of a dump.
        if (pending < 0 && i + 1 < size) {
            const uint8_t high = kNibble[text.at(i)], low = kNibble[text.at(i + 1)];
            if ((high | low) < 16) {
                staged[n++] = static_cast<uint8_t>(high << 4 | low);
                i += 2;
                continue;
            }
        }
        const uint8_t v = kNibble[text.at(i++)];
        if (v < 16) {
            if (pending < 0) {
                pending = v;
            } else {
                staged[n++] = static_cast<uint8_t>(pending << 4 | v);
                pending = -1;
            }
        } else if (v == kBreak) {
            pending = -1;
        }
    }
    out.append(staged.data(), n);
    BufferPtr decoded = out.finish();
    return decoded ? decoded : MakeBuffer(std::vector<uint8_t>());
}

int quarneHEX(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L < limits::kMinHexBuffer) return 0;
    constexpr uint64_t kPollEvery = 1 << 20;
    uint64_t pos = c.begin(), polled = pos;
    // Every run worth decoding is at least kMinHexRun long, so it covers the
    // byte kMinHexRun - 1 past where it starts: where that byte is not
    // hexadecimal, no such run starts at or before it. Noise is crossed in
    // steps of kMinHexRun bytes, looking at one byte of each. A run found
    // from a window may run on past its end; the next window goes on after it.
    while (pos < c.end() && L - pos >= limits::kMinHexRun) {
        if (pos - polled >= kPollEvery) {
            polled = pos;
            if (c.stopRequested()) break;
        }
        const uint64_t probe = pos + limits::kMinHexRun - 1;
        if (!IsLegalHEX(v.at(probe))) {
            pos = probe + 1;
            continue;
        }
        uint64_t start = probe;
        while (start > pos && IsLegalHEX(v.at(start - 1))) --start;
        const uint64_t end = kNotHex.findFirst(v, 0, probe + 1);
        pos = end;
        if (end - start < limits::kMinHexRun) continue;
        // A run that starts inside a word ("file\n8950...") begins with the
        // word's last letters: they are text, not the dump's first digits,
        // and would shift every byte of it by half.
        if (start > 0 && IsASCIILetter(v.at(start - 1)))
            while (start < end && IsHexDigit(v.at(start))) ++start;
        const BufferPtr decoded = HexDecode(v.sub(start, end - start));
        if (decoded->size() < limits::kMinHexDecoded) continue;
        const std::string type = GuessExtension(decoded->view());
        if (type.empty() && decoded->size() > limits::kHexToScannerAbove)
            c.handBack(decoded, c.from(), start);
        else
            c.emitMade(decoded, type, c.originally(), 0);
    }
    c.resumeAt(pos);
    return c.found();
}

}  // namespace siltra
