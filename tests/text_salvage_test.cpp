// Text-encoded payloads: hexadecimal dumps decoded like `xxd -r -p`, UTF-16
// text turned into UTF-8, and readable text salvaged from other bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "app/shell_commands.h"

#include "engine/format_table.h"
#include "engine/sniff.h"
#include "extractors/text/ascii.h"
#include "extractors/text/hex.h"
#include "extractors/text/utf16.h"
#include "fixtures.h"
#include "format_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Copies a result buffer into plain bytes so it can be compared with an expected vector; a null
// pointer yields empty bytes, so a missing result matches an expected empty decoding.
Bytes BytesOf(const BufferPtr& b) { return b ? Bytes(b->data(), b->data() + b->size()) : Bytes(); }
std::string TextOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A real PNG of noise, so it does not shrink below a kilobyte.
Bytes NoisePNG(int seed) { return MakePNG(20, 20, RandomBytes(20 * 20 * 3, static_cast<uint32_t>(seed))); }

// `data` as an `xxd -p` dump: 60 hexadecimal digits a line.
std::string PlainHexDump(const Bytes& data) {
    // Each byte becomes two lower-case digits, high nibble first, so 0x89 gives "89".
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        // A line break follows every 30th byte (60 digits) and also the last byte, so a non-empty
        // dump always ends in a line feed.
        if (i % 30 == 29 || i + 1 == data.size()) out += '\n';
    }
    return out;
}

// `data` as a C array body: "0x89, 0x50, ..." twelve a line.
std::string CArrayDump(const Bytes& data) {
    std::string out;
    char item[8];
    for (size_t i = 0; i < data.size(); ++i) {
        // "0x%02X," writes at most five characters plus the terminator, which fits the 8-byte
        // buffer; digits are capitals, unlike the plain dump.
        std::snprintf(item, sizeof item, "0x%02X,", data[i]);
        out += item;
        // Items are separated by a space, or a line feed after every 12th, so the body ends with a
        // trailing comma and a separator that the decoder must accept.
        out += i % 12 == 11 ? '\n' : ' ';
    }
    return out;
}

// Builds one call on a fresh run and keeps the run alive in the returned pointer, so tests read
// both the recorded reports and hand-backs and the extractor's return value after the call is
// gone; the path serves as both the source and the original name.
std::unique_ptr<ExtractorRun> Hex(const Bytes& data, const std::string& path = "/in/notes.txt", int level = 0) {
    auto run = std::make_unique<ExtractorRun>();
    ExtractorCall call(run->progress,
                       CallSetup{.data = MakeBuffer(data), .from = path, .originally = path, .recursionLevel = level});
    run->returned = quarneHEX(call);
    return run;
}

// Writes each UTF-16 code unit as two bytes in the chosen order, after an optional 0xFEFF mark;
// 'A' (0x0041) gives 41 00 little-endian or 00 41 big-endian, and the mark gives FF FE or FE FF.
Bytes UTF16(std::u16string_view text, bool bigEndian, bool mark) {
    Bytes out;
    auto put = [&](char16_t u) {
        const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    if (mark) put(0xFEFF);
    for (char16_t u : text) put(u);
    return out;
}

// Pure ASCII ending in a line feed, so repeating it builds longer texts that stay line-aligned.
const std::string kProse =
    "Salvaged letters between binary noise should return intact because readable words carry their spacing "
    "along with them. Every sentence here is plain English prose, written to be read by people and kept by "
    "the text salvage whole: commas, full stops and line breaks included.\n";

}  // namespace

// Separators (comma, colon) discard a digit waiting for its partner, while white space does not:
// "4\n1" still pairs into 0x41, but in "a:b41" the 'a' is lost, b4 pairs, and the final 1 is
// dropped for lack of a partner.
TEST(HexDecode, DecodesLikeXxdReversePlain) {
    struct Case {
        const char* name;
        std::string text;
        Bytes decoded;
    };
    const Case cases[] = {
        {"plain digits", "89504e47", {0x89, 0x50, 0x4E, 0x47}},
        {"capitals", "DEADBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"white space between pairs", "89 50\r\n4e\t47\n", {0x89, 0x50, 0x4E, 0x47}},
        {"a pair across a line break", "4\n1", {0x41}},
        {"0x prefixes and commas", "0x89, 0x50,0X4e", {0x89, 0x50, 0x4E}},
        {"colons", "89:50:4e", {0x89, 0x50, 0x4E}},
        {"a separator drops a waiting digit", "a:b41", {0xB4}},
        {"a lone digit at the end is dropped", "0x123", {0x12}},
        {"only white space", " \r\n\t ", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesOf(HexDecode(ByteView(Str(c.text).data(), c.text.size()))), c.decoded) << c.name;
}

// Probes all 256 byte values; the expected string lists the 30 accepted ones in ascending byte
// order, so any other control byte, vertical tab, form feed or semicolon counts as illegal.
TEST(HexDecode, LegalCharactersAreDigitsWhiteSpaceAndSeparators) {
    std::string legal;
    for (int b = 0; b < 256; ++b)
        if (IsLegalHEX(static_cast<uint8_t>(b))) legal += static_cast<char>(b);
    EXPECT_EQ(legal, "\t\n\r ,0123456789:ABCDEFXabcdefx");
}

// Each dump sits between 500 random bytes on either side, so the extractor must find the
// hexadecimal run inside binary data and decode it to the exact PNG, reported under the input's
// path with nothing handed back for deeper scanning.
TEST(QuarneHEX, DumpsInsideTextAreDecodedByteExact) {
    const Bytes png = NoisePNG(1);
    // Guards the size, because decodings under 256 bytes are not kept, as the later short-run case
    // shows.
    ASSERT_GT(png.size(), 256u);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"xxd -p lines", "Here it is:\n" + PlainHexDump(png) + "That was the picture.\n"},
        {"a C array", "static const unsigned char picture[] = {\n" + CArrayDump(png) + "};\n"},
        // The run of hexadecimal text starts at the last letter of "file";
        // taken as a digit it would shift the whole dump by half a byte.
        {"after a word ending in a digit letter", "The picture file\n" + PlainHexDump(png) + "\nGood bye.\n"},
    };
    for (const auto& c : cases) {
        const auto run = Hex(Concat({RandomBytes(500, 1), Str(c.text), RandomBytes(500, 2)}));
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        const Report& r = run->progress.reports[0];
        EXPECT_EQ(r.type, "png") << c.name;
        EXPECT_EQ(r.bytes, png) << c.name;
        EXPECT_EQ(r.original, "/in/notes.txt") << c.name;
        EXPECT_EQ(run->returned, 1) << c.name;
        EXPECT_TRUE(run->progress.handedBack.empty()) << c.name;
    }
}

// Decodings the sniffer cannot type are handed back for another scan when large (2000 bytes) and
// saved untyped when small (600 bytes); a handed-back decoding keeps the input as its source and
// goes one recursion level deeper, here from 1 to 2.
TEST(QuarneHEX, UntypedDecodingsAreScannedOrKeptBySize) {
    struct Case {
        const char* name;
        size_t decodedBytes;
        bool handedBack;
    };
    const Case cases[] = {
        {"2000 bytes: scanned one level deeper", 2000, true},
        {"600 bytes: saved untyped", 600, false},
    };
    for (const auto& c : cases) {
        Bytes payload = RandomBytes(c.decodedBytes, 7);
        // Clearing the top bit keeps every byte below 0x80.
        for (auto& b : payload) b &= 0x7F;  // noise whose mean is no sound's
        // A precondition: if the random payload happened to match a known format, it would be
        // reported as typed and the case would test something else.
        ASSERT_EQ(GuessExtension(ByteView(payload.data(), payload.size())), "") << c.name;
        const auto run = Hex(Concat({Str("dump follows\n"), Str(PlainHexDump(payload)), Str("end\n")}), "/in/log.txt", 1);
        if (c.handedBack) {
            ASSERT_EQ(run->progress.handedBack.size(), 1u) << c.name;
            const HandedBack& h = run->progress.handedBack[0];
            EXPECT_EQ(h.bytes, payload) << c.name;
            EXPECT_EQ(h.from, "/in/log.txt") << c.name;
            EXPECT_EQ(h.recursionLevel, 2) << c.name;
            EXPECT_TRUE(run->progress.reports.empty()) << c.name;
        } else {
            ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
            EXPECT_EQ(run->progress.reports[0].bytes, payload) << c.name;
            EXPECT_EQ(run->progress.reports[0].type, "") << c.name;
            EXPECT_TRUE(run->progress.handedBack.empty()) << c.name;
        }
    }
}

TEST(QuarneHEX, ShortRunsAndSmallDecodingsAreLeftAlone) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        // 256 digits: a run must be longer than that.
        {"a run of 256 digits", Concat({Str("start "), Str(std::string(256, 'a')), Str(" stop")})},
        // 400 digits decode to 200 bytes: too few to keep.
        {"a decoding under 256 bytes", Concat({Str("start\n"), Str(std::string(400, '7')), Str("\nstop")})},
        {"white space only", Str(std::string(5000, ' '))},
        {"a buffer under 101 bytes", Str(std::string(100, 'f'))},
        {"noise", RandomBytes(1 << 20, 3)},
    };
    // Every case must produce neither a report nor a hand-back.
    for (const auto& c : cases) {
        const auto run = Hex(c.data);
        EXPECT_TRUE(run->progress.reports.empty()) << c.name;
        EXPECT_TRUE(run->progress.handedBack.empty()) << c.name;
    }
}

// Running the zip format's passes on a text dump still yields the PNG, so hexadecimal decoding is
// one of that row's passes; the second half shows it is skipped when the data is not top level and
// sits at recursion level 2.
TEST(QuarneHEX, TheZipRowRunsItNearTheTopOnly) {
    const Bytes png = NoisePNG(2);
    const Bytes data = Concat({Str("picture:\n"), Str(PlainHexDump(png))});
    const auto reports = RunRow("zip", data);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, png);

    RecordingProgress progress;
    Quarner quarner(progress);
    RunPasses(*FindFormat("zip"), progress, quarner, data, {.path = "/in/a.txt", .recursionLevel = 2, .topLevel = false});
    EXPECT_TRUE(progress.reports.empty()) << "two containers down, dumps are not decoded";
}

// The text mixes accented Latin, Greek and an emoji outside the basic plane, which the u"" literal
// stores as a surrogate pair, so the converter must join the pair into one four-byte UTF-8
// sequence; without a mark, the byte order has to be inferred from the bytes themselves.
TEST(UTF16toUTF8, ConvertsEveryCharacterInEitherByteOrder) {
    const std::u16string text =
        u"Grüße aus Köln – naïve café owners say “hello” in every language, even Ελληνικά, and smile 😀.\n"
        u"Line two keeps going so the text is long enough to be trusted as a UTF-16 document.\n";
    const std::string utf8 =
        "Grüße aus Köln – naïve café owners say “hello” in every language, even Ελληνικά, and smile 😀.\n"
        "Line two keeps going so the text is long enough to be trusted as a UTF-16 document.\n";
    struct Case {
        const char* name;
        bool bigEndian, mark;
    };
    const Case cases[] = {
        {"little-endian with a byte-order mark", false, true},
        {"little-endian without a mark", false, false},
        {"big-endian without a mark", true, false},
        {"big-endian with a byte-order mark", true, true},
    };
    for (const auto& c : cases) {
        const auto converted = UTF16toUTF8(ByteView(UTF16(text, c.bigEndian, c.mark).data(), UTF16(text, c.bigEndian, c.mark).size()));
        ASSERT_TRUE(converted.has_value()) << c.name;
        EXPECT_EQ(*converted, utf8) << c.name;
    }
}

// Rejects plain ASCII, noise, all zeros, UTF-16 that is too short (100 bytes) or too long (64000
// bytes), and data whose zero bytes fall in the wrong places.
TEST(UTF16toUTF8, OtherDataIsNoUTF16Text) {
    const std::u16string line = u"A line of text that is long enough to pass the size check of the detector.\n";
    Bytes alternateZeros;
    // The bytes repeat 0, 'a', 'a', 'a', so only every fourth byte is zero, whereas ASCII text in
    // UTF-16 has a zero in every second byte.
    for (int i = 0; i < 400; ++i) alternateZeros.push_back(i % 4 == 0 ? 0 : 'a');
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"plain text", Str(std::string(2000, 'x'))},
        {"noise", RandomBytes(4000, 4)},
        {"all zero", Bytes(4000, 0)},
        {"100 bytes of UTF-16", Head(UTF16(line, false, false), 100)},
        {"64000 bytes of UTF-16", [&] {
             Bytes b;
             while (b.size() < 64000) Append(b, UTF16(line, false, false));
             // 64000 is even, so the cut does not split a code unit.
             return Head(b, 64000);
         }()},
        {"a zero byte in four", alternateZeros},
    };
    for (const auto& c : cases) EXPECT_FALSE(UTF16toUTF8(ByteView(c.data.data(), c.data.size())).has_value()) << c.name;
}

// Little-endian UTF-16 without a mark is detected, converted and reported exactly once, typed
// utf8.txt and under the input's own name, with a return value of 1.
TEST(QuarneASCII, UTF16TextIsSavedOnceAsUTF8) {
    const std::u16string text = u"Überschrift\nDieser Text ist in UTF-16 gespeichert und wird als UTF-8 gesichert.\n";
    const auto run = Extract(quarneASCII, UTF16(text, false, false), "/in/Notiz.txt");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    const Report& r = run->progress.reports[0];
    EXPECT_EQ(r.type, "utf8.txt");
    EXPECT_EQ(TextOf(r.bytes), "Überschrift\nDieser Text ist in UTF-16 gespeichert und wird als UTF-8 gesichert.\n");
    EXPECT_EQ(r.original, "/in/Notiz.txt");
    EXPECT_EQ(run->returned, 1);
}

TEST(QuarneASCII, TextInNoiseIsSavedWithTheShareKept) {
    std::string text;
    while (text.size() < 1000) text += kProse;
    // 18 words of 255 high bytes (the longest a word gets) before the text,
    // so the text starts a word of its own.
    const Bytes data = Concat({HighBytes(18 * 255, 5), Str(text), HighBytes(5500, 6)});
    const uint64_t removed = data.size() - text.size() - 1;  // a line feed marks the bytes left out before it
    // 18 × 255 = 4590 leading plus 5500 trailing high bytes, less the one kept line feed, removes
    // 10089 bytes whatever the text length; integer division floors the removed percentage, so
    // kept is 10 only for a text of 997 to 1120 bytes, which the assertion checks.
    const int kept = 100 - static_cast<int>(removed * 100 / data.size());
    ASSERT_EQ(kept, 10);

    struct Case {
        const char* name;
        std::string from;
        bool saved;
    };
    // The same bytes are salvaged from an input file but not from a stream whose source ends in
    // "-inflated"; there nothing is reported and the return value is 0.
    const Case cases[] = {
        {"an input file", "/in/data.bin", true},
        {"a decompressed stream", "/in/data.bin[120]-inflated", false},
    };
    for (const auto& c : cases) {
        RecordingProgress progress;
        ExtractorCall call(progress, CallSetup{.data = MakeBuffer(data), .from = c.from, .originally = "/in/data.bin"});
        const int returned = quarneASCII(call);
        if (!c.saved) {
            EXPECT_TRUE(progress.reports.empty()) << c.name;
            EXPECT_EQ(returned, 0) << c.name;
            continue;
        }
        ASSERT_EQ(progress.reports.size(), 1u) << c.name;
        const Report& r = progress.reports[0];
        EXPECT_EQ(r.type, "txt") << c.name;
        // A salvaged copy is named after the original's stem plus the share of bytes kept.
        EXPECT_EQ(r.original, "data(10% copy)") << c.name;
        // The leading noise survives as one line feed marking the gap, while the trailing noise
        // leaves no mark, which gives the text length plus one counted above.
        EXPECT_EQ(TextOf(r.bytes), "\n" + text) << c.name;
        EXPECT_EQ(returned, 1) << c.name;
    }
}

// Text that is already readable is saved unchanged, odd high bytes included, with a type chosen
// from its content (html for the page) and its own path as the name, with no "copy" suffix.
TEST(QuarneASCII, PureTextIsSavedAsItsOwnBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string type;
    };
    const Case cases[] = {
        {"prose", kProse + kProse, "txt"},
        {"prose with a few odd bytes", kProse + "\x80\xFF\xC3\xA9 " + kProse, "txt"},
        {"a web page", "<html><head><title>A page</title></head><body><p>" + kProse + "</p></body></html>\n", "html"},
    };
    for (const auto& c : cases) {
        const auto run = Extract(quarneASCII, Str(c.text), "/in/readme.txt");
        ASSERT_EQ(run->progress.reports.size(), 1u) << c.name;
        const Report& r = run->progress.reports[0];
        EXPECT_EQ(TextOf(r.bytes), c.text) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.original, "/in/readme.txt") << c.name;
    }
}

TEST(QuarneASCII, NearlyTextIsOnlyStrippedOfControlBytes) {
    // Text with a control byte every 200 bytes: more than 95% reads as text,
    // so the input is kept whole but for the control bytes.
    std::string text;
    while (text.size() < 3000) text += kProse;
    Bytes data;
    // After every 200th text byte a 0x01 is inserted, so the expected output is the text without
    // them.
    for (size_t i = 0; i < text.size(); ++i) {
        data.push_back(static_cast<uint8_t>(text[i]));
        if (i % 200 == 199) data.push_back(0x01);
    }
    const auto run = Extract(quarneASCII, data, "/in/log.dat");
    ASSERT_EQ(run->progress.reports.size(), 1u);
    EXPECT_EQ(TextOf(run->progress.reports[0].bytes), text);
    // Only the control bytes are removed, yet the name still records a kept share, 99%.
    EXPECT_EQ(run->progress.reports[0].original, "log(99% copy)");
}

TEST(ASCIILegalize, EightBitCleaningKeepsTextAndHighBytes) {
    struct Case {
        const char* name;
        Bytes in;
        std::string out;
        uint64_t removed;
    };
    // A NUL between kept bytes becomes a line feed and is not counted as removed, while a leading
    // NUL, two NULs in a row and other control bytes are dropped and counted; tab, line feed,
    // carriage return and every high byte are kept.
    const Case cases[] = {
        {"a NUL between text becomes a line feed", {'a', 0, 'b'}, "a\nb", 0},
        {"a NUL at the start is dropped", {0, 'a', 'b'}, "ab", 1},
        {"control bytes are dropped", {'a', 1, 2, 'b', 0x1F}, "ab", 3},
        {"tab, line feed, carriage return stay", {'\t', 'a', '\n', '\r'}, "\ta\n\r", 0},
        {"high bytes stay", {0xC3, 0xA9, 0x80, 0xFF}, "\xC3\xA9\x80\xFF", 0},
        {"two NULs: neither between kept bytes", {'a', 0, 0, 'b'}, "ab", 2},
    };
    for (const auto& c : cases) {
        // Starting at 99 proves the function sets the count rather than adding to it.
        uint64_t removed = 99;
        EXPECT_EQ(TextOf(BytesOf(ASCII8BitLegalize(ByteView(c.in.data(), c.in.size()), removed))), c.out) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
    }
}

TEST(ASCIILegalize, WorksSuiteModeSkipsTheZerosOfUTF16Text) {
    const Bytes wide = UTF16(u"Words stored two bytes apiece", false, false);
    // Four maximal 255-byte words on each side isolate the UTF-16 text, as in the noise test
    // above.
    const Bytes data = Concat({HighBytes(255 * 4, 9), wide, HighBytes(255 * 4, 10)});
    uint64_t removed = 0;
    const std::string plain = TextOf(BytesOf(ASCIILegalize2(ByteView(data.data(), data.size()), false, removed)));
    const std::string wps = TextOf(BytesOf(ASCIILegalize2(ByteView(data.data(), data.size()), true, removed)));
    // Without the works-suite mode the zero after each letter splits the text into single letters,
    // so "Words" does not survive; the removed count is not checked in either call.
    EXPECT_EQ(plain.find("Words"), std::string::npos);
    EXPECT_NE(wps.find("Words stored two bytes apiece"), std::string::npos) << wps;
}

TEST(ASCIILegalize, AStopRequestGivesNothing) {
    RecordingProgress progress;
    // The stop request is set before the call, so cleaning returns null instead of text.
    progress.stop = true;
    uint64_t removed = 0;
    const Bytes data = Str(kProse);
    EXPECT_EQ(ASCIILegalize2(ByteView(data.data(), data.size()), false, removed, &progress), nullptr);
}

// Acceptance depends on the letter kinds, the high bytes, the context value and the confidence:
// "ok" fails at 0.2 but passes at 0.3, and "caf\xC3\xA9" has three lower-case letters against two
// high bytes, 3 < 4, so it fails, while adding "s" makes 4 and it passes.
TEST(WordMakesSense, JudgesWordsByTheirLettersAndTheTextAround) {
    struct Case {
        const char* word;
        int context;
        double confidence;
        bool accepted;
    };
    const Case cases[] = {
        {"letters", 2, 0.1, true},     // long, between separators, no high byte
        {"letters", 1, 0.1, true},     // one kind of letter
        {"Mixed9", 1, 0.95, false},    // capitals, lower case and digits
        {"The", 1, 0.95, true},        // two kinds in trusted text
        {"The", 1, 0.5, false},        // the same in doubtful text
        {"ok", 1, 0.2, false},         // two letters in doubtful text
        {"ok", 1, 0.3, true},
        {"\xC3\xA9t\xC3\xA9", 1, 0.5, false},  // high bytes in a short word, doubtful
        {"caf\xC3\xA9", 2, 0.5, false},         // fewer lower-case letters than twice the high bytes
        {"caf\xC3\xA9s", 2, 0.5, true},
        {"2024", 1, 0.5, true},
        {"a1!b", 1, 0.95, false},
    };
    for (const auto& c : cases) {
        const std::string_view w(c.word);
        EXPECT_EQ(WordMakesSense(ByteView(reinterpret_cast<const uint8_t*>(w.data()), w.size()), c.context,
                                 c.confidence),
                  c.accepted)
            << c.word << " context " << c.context << " confidence " << c.confidence;
    }
}

TEST(ASCIIRow, RunsOnlyWhereTheTextIsNotTakenCareOf) {
    const Bytes text = Str(kProse);
    struct Case {
        const char* name;
        std::string from, originally;
        bool topLevel;
        std::string sniffed;
        bool textHandled;
        bool runs;
    };
    const Case cases[] = {
        {"an input", "/in/a.txt", "/in/a.txt", true, "txt", false, true},
        {"text already converted", "/in/a.doc", "/in/a.doc", true, "txt", true, false},
        {"XML, saved whole", "/in/a.xml", "/in/a.xml", true, "xml", false, false},
        {"a stream inside a file", "/in/a.bin part", "/in/a.bin", false, "txt", false, true},
        {"a decompressed stream", "/in/a.bin[12]-inflated", "/in/a.bin", false, "txt", false, false},
        {"a part of an Office document", "word/document.xml", "/in/a.docx", false, "txt", false, false},
    };
    for (const auto& c : cases) {
        RecordingProgress progress;
        Quarner quarner(progress);
        // Top-level cases run at recursion level 0 and the others at 1; the row is expected to
        // report the text once when it runs and not at all otherwise.
        RunPasses(*FindFormat("ascii"), progress, quarner, text,
                  {.path = c.from, .originally = c.originally, .recursionLevel = c.topLevel ? 0 : 1,
                   .topLevel = c.topLevel, .sniffed = c.sniffed, .textHandled = c.textHandled});
        EXPECT_EQ(progress.reports.size(), c.runs ? 1u : 0u) << c.name;
    }
}

// Runs the built program on a folder holding a pure text file and a text buried in high-byte
// noise, then gathers every file saved in a folder named txt.
TEST(TextEndToEnd, TheProgramSavesTextAndSalvagedText) {
    TempDir dir;
    const std::string in = dir.str() + "/inputs";
    std::filesystem::create_directories(in);
    std::string text;
    while (text.size() < 1000) text += kProse;
    WriteFile(in + "/notes.txt", Str(kProse));
    // The same layout as the noise test, so the salvaged copy gets the same 10% name.
    WriteFile(in + "/data.bin", Concat({HighBytes(18 * 255, 5), Str(text), HighBytes(5500, 6)}));
    const std::string save = dir.str() + "/results";
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "ascii", "-saveFolder", save, in});
    ASSERT_EQ(r.status, 0) << r.errors;
    std::map<std::string, Bytes> saved;
    for (const auto& e : std::filesystem::recursive_directory_iterator(save))
        if (e.is_regular_file() && e.path().parent_path().filename() == "txt") saved[e.path().filename()] = ReadFile(e.path());
    // Besides the job's gathered text, one file per input.
    saved.erase("All The Text.txt");
    ASSERT_EQ(saved.size(), 2u) << r.output;
    EXPECT_EQ(saved["notes.txt"], Str(kProse));
    // The pure text keeps its own name and bytes, and the salvaged one gets the share suffix and
    // the leading line feed.
    EXPECT_EQ(saved["data(10% copy).txt"], Str("\n" + text));
}
