// Readable-text salvage pinned to recorded outputs: every row's finds (or
// cleaned text) as size and MD5, or as the text itself when short. The rows
// cover what the word reading has to get right wherever words fall: noise of
// many sizes, text with control bytes, UTF-16, high bytes, words longer than
// the longest kept, and real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "engine/digest.h"
#include "extractors/text/ascii.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {

// Short outputs as their text (non-printable bytes as \xNN), longer ones as
// size and MD5.
std::string Digest(ByteView bytes) {
    // Outputs of up to 24 bytes are written literally between single quotes, so a short find shows
    // up readably in a failing row; for example the bytes 'a', 0x0A give 'a\x0A'.
    if (bytes.size() <= 24) {
        std::string text = "'";
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint8_t b = bytes.at(i);
            // Backslash and the quote byte are escaped along with non-printables so the quoted
            // form has a single reading; a quote byte 0x27 appears as \x27, as in the
            // UTF-16-in-noise row.
            if (b >= 32 && b < 127 && b != '\\' && b != '\'') {
                text += static_cast<char>(b);
            } else {
                // Eight bytes fit the five-byte "\xNN" and its terminating NUL.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                text += hex;
            }
        }
        return text + "'";
    }
    // Longer outputs become the decimal size, a blank and the MD5 string; for example 4096 bytes
    // of prose give "4096 " followed by the digest.
    return std::to_string(bytes.size()) + " " + Md5DigestString(bytes);
}
// Forwards a view over the same storage, so `b` must outlive the call.
std::string Digest(const Bytes& b) { return Digest(ByteView(b.data(), b.size())); }

// What quarneASCII returned and saved, one line per find.
std::string SalvageOf(const Bytes& data, const std::string& from, const std::string& originally) {
    // Every find quarneASCII saves is gathered as one entry in progress.reports, in the order it
    // was made, and printed in that order below.
    RecordingProgress progress;
    // `from` is the name of the buffer being read and `originally` the input it came from; the
    // input-kinds test varies only these for the same bytes.
    ExtractorCall call(progress, CallSetup{.data = MakeBuffer(data), .from = from, .originally = originally});
    // The result opens the line, so a row that saves nothing reads just "returned 0".
    std::string out = "returned " + std::to_string(quarneASCII(call));
    // Each find is printed as its type, its quoted original name and the Digest of its bytes, for
    // example "; txt \"/in/data.bin\" 31 " followed by an MD5.
    for (const Report& r : progress.reports) out += "; " + r.type + " \"" + r.original + "\" " + Digest(r.bytes);
    return out;
}

// Runs ASCIILegalize2 in the given mode and prints the count it reports through `removed`, then
// the cleaned bytes, or "none" when no buffer comes back.
std::string Legalize2Of(const Bytes& data, bool worksSuite) {
    // Starts at zero on every call, so one row's count can never carry into the next.
    uint64_t removed = 0;
    const BufferPtr cleaned = ASCIILegalize2(ByteView(data.data(), data.size()), worksSuite, removed);
    return "removed " + std::to_string(removed) + "; " + (cleaned ? Digest(cleaned->view()) : "none");
}

// The same shape as Legalize2Of for ASCII8BitLegalize, which takes no mode flag.
std::string EightBitOf(const Bytes& data) {
    uint64_t removed = 0;
    const BufferPtr cleaned = ASCII8BitLegalize(ByteView(data.data(), data.size()), removed);
    return "removed " + std::to_string(removed) + "; " + (cleaned ? Digest(cleaned->view()) : "none");
}

// English-like text: words of a small vocabulary with blanks, punctuation
// and line breaks, the same for the same seed.
std::string Prose(size_t n, uint32_t seed) {
    // The vocabulary mixes common words with digits, hyphens, apostrophes, brackets, a dotted
    // version and non-ASCII letters, so the word reading meets more than plain letters.
    static const char* const kWords[] = {
        "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
        "with", "his", "they", "I", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
        "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which",
        "Carving", "recovers", "files", "hidden", "inside", "disk", "images", "2024", "v1.2", "e-mail", "O'Brien",
        "naïve", "café", "Zürich", "[draft]", "(see", "below)", "x86_64", "self-contained", "don't", "ABC123"};
    // A blank makes up 5 of the 13 entries; the rest add commas, full stops, colons, line breaks
    // in both styles, a tab and a spaced dash.
    static const char* const kAfter[] = {" ", " ", " ", " ", " ", ", ", ". ", "; ", ": ", "\n", "\r\n", "\t", " - "};
    // Only raw mt19937 values and % are used; both are fixed by the standard, so each seed yields
    // the same text on every library and the MD5s stay stable.
    std::mt19937 rng(seed);
    std::string text;
    // Whole words and separators are appended until the text reaches `n`; the resize then cuts the
    // tail, so the text may end mid-word or mid-separator, as Prose(5, 1) may.
    while (text.size() < n) {
        text += kWords[rng() % std::size(kWords)];
        text += kAfter[rng() % std::size(kAfter)];
    }
    text.resize(n);
    return text;
}

// `text` with a byte from `sprinkled` put in after every `every` bytes, the
// choice drawn from `seed`.
Bytes Sprinkled(const std::string& text, size_t every, const Bytes& sprinkled, uint32_t seed) {
    // Its own generator keeps the choice of sprinkled bytes independent of the text's seed.
    std::mt19937 rng(seed);
    Bytes out;
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(static_cast<uint8_t>(text[i]));
        // A byte follows indices every-1, 2*every-1 and so on, so 5000 bytes with every 7 grow by
        // 714 to 5714; `every` must be nonzero and `sprinkled` non-empty, or the % divides by
        // zero.
        if (i % every == every - 1) out.push_back(sprinkled[rng() % sprinkled.size()]);
    }
    return out;
}

// Stretches of prose and of noise in turn, each of a length drawn from
// `seed` below `longest`: words at every distance from a 64-byte boundary,
// gaps short and long, confidence rising and falling.
Bytes Patchwork(size_t n, size_t longest, uint32_t seed) {
    // One generator draws both the lengths and the sub-seeds, so a single seed fixes the whole
    // patchwork.
    std::mt19937 rng(seed);
    Bytes out;
    // The patchwork always begins with prose, then alternates stretch by stretch.
    for (bool text = true; out.size() < n; text = !text) {
        // Lengths run from 1 to `longest` inclusive; since none is zero, each pass grows `out` and
        // the loop ends.
        const size_t len = 1 + rng() % longest;
        Append(out, text ? Str(Prose(len, rng())) : RandomBytes(len, rng()));
    }
    // Trims the last stretch so the result is exactly `n` bytes.
    out.resize(n);
    return out;
}

// Each character becomes two bytes with a zero high byte: "Hi" gives 'H',0,'i',0 little-endian and
// 0,'H',0,'i' big-endian.
Bytes UTF16(std::string_view ascii, bool bigEndian) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(bigEndian ? 0 : static_cast<uint8_t>(c));
        out.push_back(bigEndian ? static_cast<uint8_t>(c) : 0);
    }
    return out;
}

// `text` as Latin-1 with every e made é and every u made ü.
Bytes Latin1(const std::string& text) {
    // The substitution is byte for byte, so the length does not change; the Latin-1 row records
    // 8000 bytes out for 8000 in.
    Bytes out = Str(text);
    for (auto& b : out)
        if (b == 'e') b = 0xE9;
        else if (b == 'u') b = 0xFC;
    return out;
}

// Zero `times` yields an empty buffer.
Bytes Repeat(std::string_view unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) Append(out, Str(unit));
    return out;
}

// C0 control bytes other than NUL, backspace, tab, line feed and carriage return, each of which
// the rows test separately.
const Bytes kControls = {0x01, 0x02, 0x07, 0x0B, 0x0C, 0x0E, 0x1A, 0x1B, 0x1F};
// NUL, backspace and 0x80 are sprinkled in rows of their own, apart from kControls.
const Bytes kSeparatorsToBlank = {0x00, 0x08, 0x80};

// `input` is a generator, run only when the row is checked, so building the table costs nothing.
struct Case {
    const char* name;
    std::function<Bytes()> input;
    std::string expected;
};

// On a mismatch the message carries a complete row holding the new output, ready to paste into the
// table once the change is confirmed.
void Check(const Case& c, const std::function<std::string(const Bytes&)>& run) {
    const std::string got = run(c.input());
    EXPECT_EQ(got, c.expected) << c.name << "\n  {\"" << c.name << "\", ..., \"" << got << "\"},";
}

}  // namespace

// Every row reads its bytes as the input file "/in/data.bin", so the only thing that varies is the
// bytes; sizes run from 1 byte to just over 3 MiB.
TEST(TextSalvageGolden, QuarneASCIIOfGeneratedInputs) {
    const Case cases[] = {
        {"noise, 1 byte", [] { return RandomBytes(1, 1); }, "returned 1; txt \"data(100% copy)\" '%'"},
        {"noise, 7 bytes", [] { return RandomBytes(7, 2); }, "returned 0"},
        {"noise, 31 bytes", [] { return RandomBytes(31, 3); }, "returned 0"},
        {"noise, 32 bytes", [] { return RandomBytes(32, 4); }, "returned 0"},
        {"noise, 33 bytes", [] { return RandomBytes(33, 5); },
         "returned 1; txt \"data(25% copy)\" '\\xCC\\x8Fq\\xB5\\xE7P ,'"},
        {"noise, 63 bytes", [] { return RandomBytes(63, 6); }, "returned 0"},
        {"noise, 64 bytes", [] { return RandomBytes(64, 7); },
         "returned 1; txt \"data(25% copy)\" 'HYn*\\xDA\\x88\\xA7\\xE6D\\xB0\\x7F\\x87\\xAC \\xBC,'"},
        {"noise, 65 bytes", [] { return RandomBytes(65, 8); },
         "returned 1; txt \"data(36% copy)\" '\\x89=\\x8F b;f]\\xB8\\x09\\xAAi\\x9ABf \\xE5}\\xDC[\\xDF/\\x8A'"},
        {"noise, 127 bytes", [] { return RandomBytes(127, 9); },
         "returned 1; txt \"data(10% copy)\" '~\\x5C~\\xF5\\xB68\\xFB\\x96 \\xB4;('"},
        {"noise, 1000 bytes", [] { return RandomBytes(1000, 10); },
         "returned 1; txt \"data(3% copy)\" '\\x09}@q{\\x9C\\xD9\\xDD\\xF0\\x9Dq\\xFA I \\xEA(\\x9EY\\x8CA ]'"},
        {"noise, 4 KiB + 1", [] { return RandomBytes(4097, 11); },
         "returned 1; txt \"data(1% copy)\" 29 4b4b171ff0a674147b49209c5b1d38ef"},
        {"noise, 64 KiB + 13", [] { return RandomBytes(65549, 12); },
         "returned 1; txt \"data(1% copy)\" 150 3b8236b89b83cd6e5fecb8b7a8d0c191"},
        {"noise, 1.5 MiB", [] { return RandomBytes(3u << 19, 13); },
         "returned 1; txt \"data(1% copy)\" 4025 170b0fc1723ed4fb1f723217dc6f1875"},
        {"noise, 3 MiB + 5", [] { return RandomBytes((3u << 20) + 5, 14); },
         "returned 1; txt \"data(1% copy)\" 8202 4165d47fd0bb482e3e97bb3f21d1aa2e"},
        {"prose, 5 bytes", [] { return Str(Prose(5, 1)); }, "returned 0"},
        {"prose, 31 bytes", [] { return Str(Prose(31, 2)); },
         "returned 1; txt \"/in/data.bin\" 31 5e78c11562ab6569c60c0183002065dd"},
        {"prose, 4 KiB", [] { return Str(Prose(4096, 3)); },
         "returned 1; txt \"/in/data.bin\" 4096 0f98c86280297dabab3ee3a2a4afa78b"},
        {"prose, 2 MiB", [] { return Str(Prose(2u << 20, 4)); },
         "returned 1; txt \"/in/data.bin\" 2097152 7793ebec2396ac45d66afbc9a6c74215"},
        {"prose, a control byte every 13", [] { return Sprinkled(Prose(5000, 5), 13, kControls, 1); },
         "returned 1; txt \"data(87% copy)\" 4646 c7de4f1db62b6819aa8eeb31989290a3"},
        {"prose, a control byte every 50", [] { return Sprinkled(Prose(5000, 6), 50, kControls, 2); },
         "returned 1; txt \"data(99% copy)\" 5000 f5eb2084779863dab6cbd4ac7af49eef"},
        {"prose, a control byte every 200", [] { return Sprinkled(Prose(20000, 7), 200, kControls, 3); },
         "returned 1; txt \"data(99% copy)\" 20000 6d112dabf5f735469caaecf58b1cb18e"},
        {"prose, a control byte every 1000", [] { return Sprinkled(Prose(20000, 8), 1000, kControls, 4); },
         "returned 1; txt \"data(99% copy)\" 20000 3af1ab857dab5f6237daf3796f68e33c"},
        {"prose, NUL, backspace or 128 every 7", [] { return Sprinkled(Prose(5000, 9), 7, kSeparatorsToBlank, 5); },
         "returned 1; txt \"data(96% copy)\" 5485 ec6145d18aa7d30ed9e3c0f1ed1ffe0e"},
        {"prose, NUL, backspace or 128 every 300",
         [] { return Sprinkled(Prose(20000, 10), 300, kSeparatorsToBlank, 6); },
         "returned 1; txt \"data(99% copy)\" 20041 c8fc7dc1e08e4d452fcc93350d930512"},
        {"prose, a high byte every 5", [] { return Sprinkled(Prose(5000, 11), 5, HighBytes(64, 7), 7); },
         "returned 1; txt \"/in/data.bin\" 6000 4ca6490e496dd951b0d331a3af65ecd8"},
        {"prose in Latin-1", [] { return Latin1(Prose(8000, 12)); },
         "returned 1; txt \"/in/data.bin\" 8000 bc34fc7fdb289d4c888af49fdbbbe8bc"},
        {"prose, one line of UTF-16 inside",
         [] {
             // 3000 bytes of prose, 800 bytes of UTF-16 LE (400 characters), then 3000 more of
             // prose.
             return Concat({Str(Prose(3000, 13)), UTF16(Prose(400, 14), false), Str(Prose(3000, 15))});
         },
         "returned 1; txt \"data(91% copy)\" 6147 a00d930770ccad33311acf3bbae9534b"},
        {"UTF-16 LE text", [] { return UTF16(Prose(3000, 16), false); },
         "returned 1; utf8.txt \"/in/data.bin\" 3062 8e6a7fdf2a9a687ab584360df03d9784"},
        {"UTF-16 BE text", [] { return UTF16(Prose(3000, 17), true); },
         "returned 1; utf8.txt \"/in/data.bin\" 3046 c40658ba0a484c1370e4171a01a2a7bd"},
        {"UTF-16 LE text in noise",
         [] {
             // The 6000 UTF-16 bytes sit between 3000 bytes of noise on each side.
             return Concat({RandomBytes(3000, 15), UTF16(Prose(3000, 18), false), RandomBytes(3000, 16)});
         },
         "returned 1; txt \"data(1% copy)\" '\\x8F\\xC4i\\x27% ,\\x0A\\xD0\\x95\\xD2n\\x98\\xAC bci\\xD8v\\xAFs'"},
        {"prose between high bytes",
         [] {
             // 18 * 255 = 4590 high bytes come before the 1000 bytes of prose and 5500 after it.
             return Concat({HighBytes(18 * 255, 17), Str(Prose(1000, 19)), HighBytes(5500, 18)});
         },
         "returned 1; txt \"data(9% copy)\" 993 ef35e74284a913fe55eee8b9376c1c89"},
        {"high bytes only", [] { return HighBytes(10000, 19); }, "returned 0"},
        {"letters only, 1000", [] { return Repeat("a", 1000); }, "returned 0"},
        {"words of 254 to 257 letters",
         [] {
             Bytes b;
             // Runs of x of each length, each ended by a blank, to catch words that straddle the
             // longest kept length.
             for (size_t n : {254, 255, 256, 257, 510, 511}) Append(b, Concat({Repeat("x", n), Str(" ")}));
             return b;
         },
         "returned 1; txt \"data(1% copy)\" '\\x0Ax \\x0Axx \\x0Ax '"},
        {"long words ended by control bytes",
         [] {
             Bytes b;
             // The same test with runs of q ended by the control byte 0x01 instead of a blank.
             for (size_t n : {3, 4, 5, 128, 129, 254, 255, 256}) Append(b, Concat({Repeat("q", n), Bytes{0x01}}));
             return b;
         },
         "returned 1; txt \"data(14% copy)\" 137 32260c07c3918e3be563d0ca52c5ec68"},
        {"a hex dump",
         [] {
             // Each noise byte becomes two lowercase hex digits, with a line feed after every 30
             // bytes: 3000 bytes give 6000 digits and 100 line feeds, which is the recorded 6100.
             std::string text;
             const Bytes noise = RandomBytes(3000, 20);
             for (size_t i = 0; i < noise.size(); ++i) {
                 text += "0123456789abcdef"[noise[i] >> 4];
                 text += "0123456789abcdef"[noise[i] & 15];
                 if (i % 30 == 29) text += '\n';
             }
             return Str(text);
         },
         "returned 1; txt \"/in/data.bin\" 6100 ff95d30f727ed5ae20016465529892c0"},
        {"patchwork, short stretches", [] { return Patchwork(200000, 100, 21); },
         "returned 1; txt \"data(54% copy)\" 106089 aa373fbb85ce7428570a6222b20523bf"},
        {"patchwork, medium stretches", [] { return Patchwork(400000, 1000, 22); },
         "returned 1; txt \"data(50% copy)\" 196292 911170a5c74da2a4d80ddfc15196052e"},
        {"patchwork, long stretches", [] { return Patchwork(3u << 20, 100000, 23); },
         "returned 1; txt \"data(56% copy)\" 1744731 0ec80f3d0a435d2f0f1dc99a22bb4932"},
        {"patchwork of 300 bytes", [] { return Patchwork(300, 40, 24); },
         "returned 1; txt \"data(36% copy)\" 108 d873c8653403ff409c04c37165aedecd"},
        {"96% text",
         [] {
             // 96000 bytes of prose then 4000 of noise make 100000 bytes, 96% of them text.
             return Concat({Str(Prose(96000, 25)), RandomBytes(4000, 26)});
         },
         "returned 1; txt \"data(99% copy)\" 99551 cc27826dd98ad6017b193e15b66b30c7"},
        {"94% text",
         [] {
             // 94000 bytes of prose and 6000 of noise.
             return Concat({Str(Prose(94000, 27)), RandomBytes(6000, 28)});
         },
         "returned 1; txt \"data(94% copy)\" 93998 d38e01f87c13f6c5e2090cb21ab8cd01"},
        {"a web page",
         [] {
             // The markup adds 48 bytes before the prose and 19 after it, so the input is 3067
             // bytes, the size of the recorded html find.
             return Str("<html><head><title>Hello</title></head><body><p>" + Prose(3000, 29) + "</p></body></html>\n");
         },
         "returned 1; html \"/in/data.bin\" 3067 b9a215764b163099a7693c725df90bb8"},
    };
    // The same name is passed as both `from` and `originally`, marking the bytes as a whole input
    // file.
    for (const auto& c : cases) Check(c, [](const Bytes& b) { return SalvageOf(b, "/in/data.bin", "/in/data.bin"); });
}

TEST(TextSalvageGolden, QuarneASCIIOfInputKinds) {
    // The same bytes as an input file, as a decompressed stream and as a
    // works-suite document; decompressed noise keeps too little to save.
    const Bytes data = Patchwork(60000, 700, 30);
    // Plain noise, used only for the decompressed-stream row, where the recorded result is
    // "returned 0".
    const Bytes noise = RandomBytes(20000, 34);
    // UTF-16 LE text (4000 bytes) between two 2000-byte stretches of noise, read once as a plain
    // name and once as a works-suite name.
    const Bytes wide = Concat({RandomBytes(2000, 31), UTF16(Prose(2000, 32), false), RandomBytes(2000, 33)});
    // Rows point to shared buffers, so each buffer is built once for several rows.
    struct Row {
        const char* name;
        const Bytes* data;
        std::string from, originally, expected;
    };
    const Row rows[] = {
        {"an input file", &data, "/in/a.bin", "/in/a.bin",
         "returned 1; txt \"a(50% copy)\" 29947 211731ce67d480774d5ffbfb66490d6b"},
        {"a decompressed stream", &data, "/in/a.bin[12]-inflated", "/in/a.bin",
         "returned 1; txt \"a(50% copy)\" 29947 211731ce67d480774d5ffbfb66490d6b"},
        {"noise from a decompressed stream", &noise, "/in/a.bin[12]-inflated", "/in/a.bin", "returned 0"},
        {"a works-suite document", &data, "/in/a.wps", "/in/a.WPS",
         "returned 1; txt \"a(50% copy)\" 29950 3719d97820808bcc30bb20b2d4f81f3b"},
        {"UTF-16 in noise, plain", &wide, "/in/b.bin", "/in/b.bin", "returned 0"},
        {"UTF-16 in noise, works-suite", &wide, "/in/b.wps", "/in/b.wps",
         "returned 1; txt \"b(29% copy)\" 2261 d65f5d25f1d44eb5fd923321f941341c"},
    };
    // Unlike Check, only the new output is printed here, since rows name their buffers through
    // pointers.
    for (const auto& r : rows) {
        const std::string got = SalvageOf(*r.data, r.from, r.originally);
        EXPECT_EQ(got, r.expected) << r.name << "\n  got \"" << got << "\"";
    }
}

TEST(TextSalvageGolden, QuarneASCIIOfRealFiles) {
    // SILTRA_CORPUS names the directory of sample files; without it the whole test is skipped
    // rather than failed.
    const std::filesystem::path corpus = SILTRA_CORPUS;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not present";
    struct Row {
        const char* file;
        const char* originally;  // a works-suite name reads the file in works-suite mode
        std::string expected;
    };
    const Row rows[] = {
        {"HTML.html", "/in/HTML.html", "returned 1; html \"/in/HTML.html\" 3407 93bda8e45a6d2483851282cf1db10ea4"},
        {"RTF.rtf", "/in/RTF.rtf", "returned 1; txt \"RTF(100% copy)\" 990 d1f96b362bc5b747ebaad855899626d1"},
        {"message.rtf", "/in/message.rtf",
         "returned 1; txt \"message(86% copy)\" 21706 e0de5fdc196d95408aff1ae51375f410"},
        {"MANIFEST.tsv", "/in/MANIFEST.tsv",
         "returned 1; txt \"/in/MANIFEST.tsv\" 13546 bddf4664da4251d7d1d524548613ee69"},
        {"hopper.bmp", "/in/hopper.bmp", "returned 1; txt \"hopper(2% copy)\" 506 7c3e92ffe7606a7cc6ccc1841334da1d"},
        {"flower.jpg", "/in/flower.jpg", "returned 1; txt \"flower(4% copy)\" 1170 cfab91d2524b81d13e264f0adf8a4fe2"},
        {"hopper.tif", "/in/hopper.tif", "returned 1; txt \"hopper(1% copy)\" 389 2e09ada4b45cf4bf07809e732e464122"},
        {"PDF.pdf", "/in/PDF.pdf", "returned 1; txt \"PDF(80% copy)\" 7042 c2949b6228912a63262b030f5b3e1c28"},
        {"PngPicture.doc", "/in/PngPicture.doc",
         "returned 1; txt \"PngPicture(5% copy)\" 614 cbbb4283b79e600e6a796afca21288c4"},
        {"PngPicture.doc", "/in/PngPicture.wps",
         "returned 1; txt \"PngPicture(12% copy)\" 1712 2c3e0e17372d21311b3671eca7a6862c"},
        {"two_images.doc", "/in/two_images.doc",
         "returned 1; txt \"two_images(3% copy)\" 589 b821697f34b1d23683529e55f5f65f63"},
        {"two_images.doc", "/in/two_images.wps",
         "returned 1; txt \"two_images(4% copy)\" 917 74ddbb9d12befd6debbc6fe9170d157b"},
        {"pictures.ppt", "/in/pictures.ppt",
         "returned 1; txt \"pictures(3% copy)\" 1611 7bcdecf9e483ae2616b169e31e403e71"},
        {"SimpleWithImages.xls", "/in/SimpleWithImages.xls",
         "returned 1; txt \"SimpleWithImages(2% copy)\" 533 da0a34711912c68758f76f7600d12835"},
        {"attachment_msg_inlineImg.msg", "/in/attachment_msg_inlineImg.msg",
         "returned 1; txt \"attachment_msg_inlineImg(10% copy)\" 14647 cd7616d2e1c473e2e9f4e7ff9a48e796"},
    };
    for (const auto& r : rows) {
        const std::filesystem::path file = corpus / r.file;
        // A missing file skips just its row, so a partial corpus still checks what is there.
        if (!std::filesystem::exists(file)) continue;
        // Both names come from the row, not from the path on disk, so the same file can be read
        // under a second, works-suite name, as PngPicture.doc and two_images.doc are.
        const std::string got = SalvageOf(ReadFile(file), r.originally, r.originally);
        EXPECT_EQ(got, r.expected) << r.file << " as " << r.originally << "\n  got \"" << got << "\"";
    }
}

// In every recorded row below, `removed` plus the cleaned size equals the input size; for example
// 2062 + 48 = 2110 = 1020 + 70 + 1020.
TEST(TextSalvageGolden, LegalizeHelpers) {
    // Each case holds two expected lines, one per mode of ASCIILegalize2.
    struct LegalizeCase {
        const char* name;
        std::function<Bytes()> input;
        std::string plain, worksSuite;
    };
    const LegalizeCase legalize2[] = {
        {"empty", [] { return Bytes(); }, "removed 0; ''", "removed 0; ''"},
        {"one letter", [] { return Str("a"); }, "removed 0; 'a'", "removed 0; 'a'"},
        {"prose", [] { return Str(Prose(3000, 40)); }, "removed 0; 3000 2027ccf340939db780608d04e5cf2ccd",
         "removed 0; 3000 2027ccf340939db780608d04e5cf2ccd"},
        {"prose with control bytes", [] { return Sprinkled(Prose(3000, 41), 40, kControls, 8); },
         "removed 75; 3000 7f2cb2b915499a619859dbbc0309cfe8", "removed 75; 3000 7f2cb2b915499a619859dbbc0309cfe8"},
        {"noise", [] { return RandomBytes(70000, 42); }, "removed 69721; 279 a64a7a90c57ea6c6b4da81e67bc5e595",
         "removed 69721; 279 a64a7a90c57ea6c6b4da81e67bc5e595"},
        {"patchwork", [] { return Patchwork(100000, 300, 43); },
         "removed 49068; 50932 a11a6a941933f6fd421634e1c82f7561",
         "removed 49078; 50922 7b3bd99157665c35f04e989d9af976d6"},
        {"UTF-16 LE in high bytes",
         [] {
             // 35 characters as UTF-16 LE (70 bytes) between two 1020-byte stretches of high
             // bytes.
             return Concat(
                 {HighBytes(1020, 44), UTF16("Words stored two bytes apiece, see.", false), HighBytes(1020, 45)});
         },
         "removed 2062; 48 20f6429f9a6fa57d74bf4cd574f7d302", "removed 2073; 37 34bd7dedda96d4fa08cad1f1d55febf8"},
        {"NULs around printable bytes", [] { return Str(std::string_view("\0a\0b\0 \0c\0\0d\0.\0", 15)); },
         "removed 5; 'a\\x0Ab\\x0A \\x0Acd\\x0A.'", "removed 4; ' ab c  d.  '"},
        // Words, control bytes and cuts at every distance from a 64-byte
        // boundary, each row followed by as many high bytes so that the
        // cleaned text is written rather than the input.
        {"words of every length from 1 to 70 after noise of every length",
         [] {
             // Eight passes, each with noise of 1, 10, ..., 64 bytes followed by words of 1 to 70
             // letters, so the words start at every offset; each pass adds 2555 bytes of words,
             // 20700 bytes in all before the high bytes.
             Bytes b;
             for (size_t shift = 0; shift < 8; ++shift) {
                 Append(b, RandomBytes(9 * shift + 1, static_cast<uint32_t>(50 + shift)));
                 for (size_t n = 1; n <= 70; ++n)
                     Append(b, Concat({Repeat(std::string(1, char('a' + n % 26)), n), Str(" ")}));
             }
             return Concat({b, HighBytes(b.size(), 70)});
         },
         "removed 20901; 20499 337d119b5f7f233d058ea9ef6231c3d9",
         "removed 20901; 20499 337d119b5f7f233d058ea9ef6231c3d9"},
        {"a control byte at every offset",
         [] {
             Bytes b;
             // k x's, then 0x01, then 17 bytes of words, for k from 0 to 69: 3675 bytes before the
             // high bytes are doubled to the 7350 accounted for in the result.
             for (size_t k = 0; k < 70; ++k) Append(b, Concat({Repeat("x", k), Bytes{0x01}, Str("some words here. ")}));
             return Concat({b, HighBytes(b.size(), 70)});
         },
         "removed 3751; 3599 32e6699989980559f61482872173c52e", "removed 3751; 3599 32e6699989980559f61482872173c52e"},
        {"words of 255 to 300 bytes from every start",
         [] {
             Bytes b;
             // Leading blanks shift the 255-, 256- and 300-byte words across 64-byte boundaries;
             // the 256-byte run ends at 0x02 rather than a blank.
             for (size_t p : {0, 1, 62, 63, 64, 65, 127}) {
                 Append(b, Concat({Repeat(" ", p), Repeat("w", 255), Str(" "), Repeat("v", 256), Bytes{0x02},
                                   Repeat("u", 300), Str(". ")}));
             }
             return b;
         },
         "removed 5416; 671 e82a88d377d8bfb5b8ea5a9fe27f0b27", "removed 5416; 671 e82a88d377d8bfb5b8ea5a9fe27f0b27"},
        {"UTF-16 words across blocks",
         [] {
             // Six repeats, each shifting a UTF-16 sentence by 13 more blanks, then 40 to 45 high
             // bytes and 600 bytes of UTF-16 q's: 4638 bytes in all.
             Bytes b;
             for (size_t p = 0; p < 6; ++p) {
                 Append(
                     b,
                     Concat({Repeat(" ", 13 * p), UTF16("Standing words across blocks of sixty-four bytes.", false),
                             HighBytes(40 + p, static_cast<uint32_t>(60 + p)), UTF16(std::string(300, 'q'), false)}));
             }
             return b;
         },
         "removed 4486; 152 6ddb6905825d0ea6981f0e27af321544", "removed 3611; 1027 bc6afb6c15100394d2e5193e6d315df9"},
        {"separators written as blanks at block ends",
         [] {
             // 400 bytes of prose with single bytes overwritten around 64-byte block edges.
             Bytes b = Str(Prose(400, 48));
             for (size_t at : {63, 64, 127, 128, 191, 255, 256})
                 b[at] = static_cast<uint8_t>(at % 3 == 0 ? 0 : at % 3 == 1 ? 8 : 0x80);
             return Concat({b, HighBytes(b.size(), 70)});
         },
         "removed 400; 400 537789f2833a2003599d5392ca129151", "removed 400; 400 537789f2833a2003599d5392ca129151"},
    };
    // Each case runs twice, once per mode, and reports each mismatch on its own.
    for (const auto& c : legalize2) {
        Check({c.name, c.input, c.plain}, [](const Bytes& b) { return Legalize2Of(b, false); });
        Check({c.name, c.input, c.worksSuite}, [](const Bytes& b) { return Legalize2Of(b, true); });
    }
    // The same accounting holds here: for example NUL, 'a', NUL, 'b', NUL loses 2 bytes and keeps
    // 'a', 0x0A, 'b'.
    const Case eightBit[] = {
        {"empty", [] { return Bytes(); }, "removed 0; ''"},
        {"a lone NUL", [] { return Bytes{0}; }, "removed 1; ''"},
        {"NULs at both ends",
         [] {
             return Bytes{0, 'a', 0, 'b', 0};
         },
         "removed 2; 'a\\x0Ab'"},
        {"prose with control bytes", [] { return Sprinkled(Prose(3000, 46), 20, kControls, 9); },
         "removed 150; 3000 8c61297e42432ceaa1f0a81987b5041e"},
        {"prose with NULs",
         [] {
             // NUL is drawn twice as often as 0x01; 3000 bytes with one added after every 11 grow
             // to 3272, of which 101 are removed.
             return Sprinkled(Prose(3000, 47), 11, Bytes{0, 0, 1}, 10);
         },
         "removed 101; 3171 88ef183a3be4a70ec0bcf1ab50305f2b"},
        {"noise", [] { return RandomBytes(70000, 48); }, "removed 7786; 62214 c22718fca15215e5855c2d68d7c078f4"},
        {"noise, 33 bytes", [] { return RandomBytes(33, 49); }, "removed 0; 33 c77f6b23cb21ce605eb81b56f81be414"},
    };
    // EightBitOf matches Check's signature and is passed as it is.
    for (const auto& c : eightBit) Check(c, EightBitOf);
}
