// Sound files: MP3 frame walks and ID3 titles, AIFF, AU, WAV (and WebP with
// its HEIF copy), CAF chunk walks, and raw samples made into AIFF. Finds are
// checked byte-exact and opened with the real decoders (libavformat,
// libsndfile, libheif).
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <sndfile.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "app/shell_commands.h"
#include "engine/format_table.h"
#include "engine/quarne_controller.h"
#include "engine/sniff.h"
#include "engine/sound_samples.h"
#include "extractors/media/audio.h"
#include "fixtures.h"
#include "test_job.h"
#include "format_samples.h"
#include "archive_samples.h"
#include "ole_samples.h"

using namespace siltra;
using namespace siltra::test;

namespace {

const std::filesystem::path kCorpus = SILTRA_CORPUS;
const std::string kPath = "/in/disk.img";

// ---- Real decoders over bytes in memory ----

struct MemoryFile {
    const Bytes* bytes;
    int64_t pos = 0;
};

int AVRead(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<MemoryFile*>(opaque);
    const int64_t left = int64_t(m->bytes->size()) - m->pos;
    const int n = int(std::min<int64_t>(size, left));
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buf, m->bytes->data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}

int64_t AVSeek(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<MemoryFile*>(opaque);
    const auto size = int64_t(m->bytes->size());
    if (whence & AVSEEK_SIZE) return size;
    whence &= ~AVSEEK_FORCE;
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
    if (to < 0 || to > size) return -1;
    return m->pos = to;
}

// The number of streams libavformat finds in the bytes, or -1 when it cannot open them.
int StreamsInAVFormat(const Bytes& bytes) {
    av_log_set_level(AV_LOG_QUIET);
    MemoryFile file{&bytes};
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &file, AVRead, nullptr, AVSeek);
    AVFormatContext* fc = avformat_alloc_context();
    fc->pb = io;
    fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    int streams = -1;
    if (avformat_open_input(&fc, nullptr, nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(fc, nullptr) >= 0) streams = int(fc->nb_streams);
        avformat_close_input(&fc);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return streams;
}

sf_count_t SFLength(void* u) { return sf_count_t(static_cast<MemoryFile*>(u)->bytes->size()); }
sf_count_t SFSeek(sf_count_t offset, int whence, void* u) {
    auto* m = static_cast<MemoryFile*>(u);
    const auto size = int64_t(m->bytes->size());
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
    m->pos = std::clamp<int64_t>(to, 0, size);
    return m->pos;
}
sf_count_t SFRead(void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<MemoryFile*>(u);
    const auto n = std::min<int64_t>(count, int64_t(m->bytes->size()) - m->pos);
    if (n <= 0) return 0;
    std::memcpy(ptr, m->bytes->data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t SFWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SFTell(void* u) { return static_cast<MemoryFile*>(u)->pos; }

struct Sound {
    bool opened = false;
    SF_INFO info{};
    std::vector<short> samples;  // interleaved, as 16-bit values
};

Sound ReadWithSndfile(const Bytes& bytes) {
    MemoryFile file{&bytes};
    SF_VIRTUAL_IO io{SFLength, SFSeek, SFRead, SFWrite, SFTell};
    Sound s;
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &s.info, &file);
    if (!f) return s;
    s.opened = true;
    s.samples.resize(size_t(s.info.frames * s.info.channels));
    s.samples.resize(size_t(sf_read_short(f, s.samples.data(), sf_count_t(s.samples.size()))));
    sf_close(f);
    return s;
}

// Width and height of the primary image of a HEIF file, or 0 x 0.
std::pair<int, int> HEIFSize(const Bytes& bytes) {
    heif_context* ctx = heif_context_alloc();
    std::pair<int, int> size{0, 0};
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        size = {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return size;
}

// ---- Builders ----

// One MPEG audio frame with the header bytes FF h1 h2 and payload without FF.
Bytes Frame(uint8_t h1, uint8_t h2, uint32_t seed) {
    const uint32_t n = MPEGFrameLength(h1, h2);
    Bytes f = {0xFF, h1, h2, 0x00};
    Append(f, FillerBytes(n - 4, seed));
    return f;
}

// `count` frames, MPEG-1 layer III at 128 kbit/s and 44,100 Hz unless told.
Bytes Frames(int count, uint8_t h1 = 0xFB, uint8_t h2 = 0x90) {
    Bytes b;
    for (int i = 0; i < count; ++i) Append(b, Frame(h1, h2, uint32_t(i + 100)));
    return b;
}

Bytes SyncSafe(uint32_t n) { return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)}; }

// An ID3v2 tag of the given version holding `frames` and `padding` zero bytes.
Bytes ID3Tag(uint8_t version, const Bytes& frames, size_t padding = 16) {
    return Concat({Str("ID3"), {version, 0, 0}, SyncSafe(uint32_t(frames.size() + padding)), frames, Bytes(padding, 0)});
}

// A title frame: TIT2 for version 3 and 4 tags, TT2 for version 2.
Bytes TitleFrame(uint8_t version, uint8_t encoding, const Bytes& text) {
    const auto size = uint32_t(text.size() + 1);
    if (version == 2) return Concat({Str("TT2"), {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), encoding}, text});
    return Concat({Str("TIT2"), BE32(size), {0, 0, encoding}, text});
}

Bytes ID3v1(const std::string& title) {
    Bytes t = Str("TAG");
    Bytes name = Str(title);
    name.resize(30, 0);
    Append(t, name);
    t.resize(128, 0);
    return t;
}

Bytes Between(const Bytes& file, uint32_t seed = 1, size_t before = 1001, size_t after = 2999) {
    return Concat({RandomBytes(before, seed), file, RandomBytes(after, seed + 1)});
}

std::vector<Report> Of(const std::vector<Report>& reports, std::string_view type) {
    std::vector<Report> out;
    for (const auto& r : reports)
        if (r.type == type) out.push_back(r);
    return out;
}

// A CAF: header, a desc chunk of 8-bit mono PCM at 8 kHz, and a data chunk
// of `samples` bytes (the size field says `dataSize` when given).
Bytes MakeCAF(size_t samples, std::optional<uint64_t> dataSize = std::nullopt) {
    auto be64 = [](uint64_t v) { return Concat({BE32(uint32_t(v >> 32)), BE32(uint32_t(v))}); };
    const Bytes desc = Concat({{0x40, 0xBF, 0x40, 0, 0, 0, 0, 0}, Str("lpcm"), BE32(0), BE32(1), BE32(1), BE32(1), BE32(8)});
    Bytes audio = BE32(0);
    for (size_t i = 0; i < samples; ++i) audio.push_back(uint8_t(128 + 60 * std::sin(double(i) / 7)));
    return Concat({Str("caff"), {0, 1, 0, 0}, Str("desc"), be64(desc.size()), desc, Str("data"),
                   be64(dataSize.value_or(audio.size())), audio});
}

// 16-bit samples of a quiet tone swinging about zero, free of zero bytes
// (values that would have one are moved a little) so nothing is trimmed.
std::vector<int16_t> QuietSamples(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        auto v = int16_t(1200 * std::sin(double(i) / 9));
        if (v >= 0 && v < 256) v = int16_t(v + 256);
        if ((v & 0xFF) == 0) ++v;
        s[i] = v;
    }
    return s;
}

// 8-bit unsigned samples of a 440 Hz tone at 11,025 Hz, free of zero bytes.
Bytes EightBitTone(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(128 + 90 * std::sin(2 * std::numbers::pi * 440 * double(i) / 11'025));
    return b;
}

Bytes SampleBytes(const std::vector<int16_t>& s, bool bigEndian) {
    Bytes b;
    for (int16_t v : s) Append(b, bigEndian ? BE16(uint16_t(v)) : LE16(uint16_t(v)));
    return b;
}

}  // namespace

// ---- Real files from the corpus ----

TEST(AudioCorpus, FoundByteExactAtOddOffsetsAndOpenInTheDecoders) {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* file;
        const char* row;
        const char* type;
        std::string original;
    };
    const Case cases[] = {
        // ID3v2.3 tag with TIT2 "Silence", MPEG-1 layer III frames, ID3v1 tag "Silence".
        {"silence-44-s.mp3", "mp3", "mp3", "Silence"},
        {"11k-1ch-2s-silence.aif", "aiff", "aiff", kPath},
        {"with-id3.aif", "aiff", "aiff", kPath},
        {"gen_tone.au", "au", "au", kPath},
        {"silence-2s-PCM-16000-08-ID3v23.wav", "wav", "wav", "/in/disk"},
        {"silence-2s-PCM-16000-08-notags.wav", "wav", "wav", "/in/disk"},
        {"hopper.webp", "wav", "webp", "/in/disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ReadFile(kCorpus / c.file);
        const auto finds = Of(RunRow(c.row, Between(file, 7), false, kPath), c.type);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].from, 1001u);
        EXPECT_EQ(finds[0].bytes, file);
        EXPECT_EQ(finds[0].original, c.original);
        EXPECT_GE(StreamsInAVFormat(finds[0].bytes), 1);
        if (std::string_view(c.type) == "aiff") {
            const Sound s = ReadWithSndfile(finds[0].bytes);
            EXPECT_TRUE(s.opened);
            EXPECT_GT(s.samples.size(), 0u);
        }
    }
}

TEST(AudioCorpus, AnMP3OfFiveFramesIsTooShortToBeTaken) {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not present";
    // lame.mp3 is an info frame and four audio frames, without ID3 tags:
    // a stream needs 26 frames that are followed by another.
    const Bytes lame = ReadFile(kCorpus / "lame.mp3");
    EXPECT_TRUE(Of(RunRow("mp3", Between(lame, 9), false, kPath), "mp3").empty());
    // Seven copies back to back make one stream long enough.
    Bytes seven;
    for (int i = 0; i < 7; ++i) Append(seven, lame);
    const auto finds = Of(RunRow("mp3", Concat({Bytes(1001, 0), seven, Bytes(999, 0)}), false, kPath), "mp3");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].bytes, seven);
    EXPECT_GE(StreamsInAVFormat(finds[0].bytes), 1);
}

TEST(AudioCorpus, AWebPIsAlsoSavedAsHEIFFromItsOwnBytes) {
    if (!std::filesystem::exists(kCorpus / "hopper.webp")) GTEST_SKIP() << "corpus not present";
    const Bytes webp = ReadFile(kCorpus / "hopper.webp");
    // Not at the start of the buffer, with more bytes after it: only the
    // RIFF range is decoded.
    const auto reports = RunRow("wav", Between(webp, 11), false, kPath);
    const auto heic = Of(reports, "heic");
    ASSERT_EQ(heic.size(), 1u);
    EXPECT_EQ(heic[0].from, 0u);
    EXPECT_EQ(heic[0].original, "/in/disk");
    EXPECT_EQ(heic[0].foundNo, Of(reports, "webp").at(0).foundNo);
    EXPECT_EQ(HEIFSize(heic[0].bytes), std::make_pair(128, 128));
    std::string type;
    EXPECT_FALSE(ConvertWebPToPNG(ByteView(webp.data(), webp.size() / 2), type));  // cut short: no picture
    EXPECT_TRUE(type.empty());
}

// ---- MP3 ----

TEST(MP3, FrameLengthsByVersionAndLayer) {
    struct Case {
        const char* name;
        uint8_t h1, h2;
        uint32_t length;
        bool bad;
    };
    const Case cases[] = {
        {"MPEG-1 layer III 128 kbit/s 44.1 kHz", 0xFB, 0x90, 417, false},
        {"the same padded", 0xFB, 0x92, 418, false},
        {"MPEG-1 layer III 128 kbit/s 32 kHz", 0xFB, 0x98, 576, false},
        {"MPEG-1 layer II 128 kbit/s 48 kHz", 0xFD, 0x84, 384, false},
        {"MPEG-1 layer I 32 kbit/s 48 kHz", 0xFF, 0x14, 32, false},
        // Half the samples per frame: 72,000, not 144,000.
        {"MPEG-2 layer III 64 kbit/s 22.05 kHz", 0xF3, 0x80, 208, false},
        {"MPEG-2.5 layer III 64 kbit/s 8 kHz", 0xE3, 0x88, 576, false},
        {"MPEG-2 layer II 64 kbit/s 22.05 kHz", 0xF5, 0x80, 417, false},
        {"reserved version (MPEG-2.5 rates)", 0xEB, 0x90, 522, true},
        {"reserved layer", 0xF9, 0x90, 0, true},
        {"reserved sampling rate", 0xFB, 0x9C, 0, true},
        {"bad bit rate", 0xFB, 0xF0, 0, true},
        {"free format", 0xFB, 0x02, 0, true},
    };
    for (const auto& c : cases) {
        bool bad = false;
        EXPECT_EQ(MPEGFrameLength(c.h1, c.h2, &bad), c.length) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

TEST(MP3, StreamsNeedTwentySixGoodFramesAndEndWithTheirLastFrame) {
    struct Case {
        const char* name;
        Bytes stream;
        bool found;
    };
    const Case cases[] = {
        {"25 good frames", Frames(26), false},
        {"26 good frames", Frames(27), true},
        {"MPEG-2 layer III", Frames(40, 0xF3, 0x80), true},
        {"MPEG-2.5 layer III", Frames(40, 0xE3, 0x88), true},
        {"MPEG-1 layer II", Frames(40, 0xFD, 0x84), true},
        {"MPEG-1 layer I", Frames(40, 0xFF, 0x14), true},
    };
    for (const auto& c : cases) {
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 3), c.stream, Bytes(2000, 0)}), false, kPath), "mp3");
        if (!c.found) {
            EXPECT_TRUE(finds.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(finds.size(), 1u) << c.name;
        EXPECT_EQ(finds[0].from, 1001u) << c.name;
        EXPECT_EQ(finds[0].bytes, c.stream) << c.name;
        EXPECT_EQ(finds[0].original, kPath) << c.name;
        EXPECT_EQ(finds[0].foundNo, 0) << c.name;
        EXPECT_GE(StreamsInAVFormat(finds[0].bytes), 1) << c.name;
    }
}

TEST(MP3, TitlesInEveryTextEncodingBecomeSafeNames) {
    auto utf16 = [](std::u16string_view s, bool bigEndian) {
        Bytes b;
        for (char16_t ch : s) Append(b, bigEndian ? BE16(ch) : LE16(ch));
        return b;
    };
    struct Case {
        const char* name;
        uint8_t version, encoding;
        Bytes text;
        std::string expected;
    };
    const Case cases[] = {
        {"ISO-8859-1", 3, 0, {'C', 'a', 'f', 0xE9, 0}, "Caf\xC3\xA9"},
        {"UTF-16 little-endian with BOM", 3, 1, Concat({{0xFF, 0xFE}, utf16(u"\u00DCber", false), {0, 0}}), "\xC3\x9C" "ber"},
        {"UTF-16 big-endian with BOM", 4, 1, Concat({{0xFE, 0xFF}, utf16(u"Sta\u00DF", true)}), "Sta\xC3\x9F"},
        {"UTF-16 with a surrogate pair", 3, 1, Concat({{0xFF, 0xFE}, utf16(u"a\U0001F3B5", false)}), "a\xF0\x9F\x8E\xB5"},
        {"UTF-16BE", 4, 2, utf16(u"Night", true), "Night"},
        {"UTF-8", 4, 3, Str("\xC4\xB2ssel"), "\xC4\xB2ssel"},
        {"version 2.2 TT2", 2, 0, Str("Old tag"), "Old tag"},
        {"a slash and control bytes", 3, 0, Str("AC/DC\x01\x1F live"), "AC_DC live"},
        {"only dots", 3, 0, Str(".."), kPath},
        {"empty", 3, 0, {}, kPath},
    };
    for (const auto& c : cases) {
        const Bytes tag = ID3Tag(c.version, TitleFrame(c.version, c.encoding, c.text));
        const Bytes file = Concat({tag, Frames(30)});
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 5), file, Bytes(700, 0)}), false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 1u) << c.name;
        EXPECT_EQ(finds[0].bytes, file) << c.name;
        EXPECT_EQ(finds[0].original, c.expected) << c.name;
    }
    // Long titles are cut to 255 bytes at a character boundary.
    std::string longTitle;
    for (int i = 0; i < 200; ++i) longTitle += "\xC3\xA9";
    EXPECT_EQ(TitleAsFileName(longTitle).size(), 254u);
    EXPECT_EQ(TitleAsFileName("."), "");
    EXPECT_EQ(TitleAsFileName(std::string("a\0b", 3)), "ab");
}

TEST(MP3, TitleFramesAreFoundByWalkingTheFramesBySize) {
    // A version 3 or 4 frame with its size as given.
    auto frame = [](std::string_view id, const Bytes& size, const Bytes& payload) {
        return Concat({Str(id), size, {0, 0}, payload});
    };
    const Bytes title3 = TitleFrame(3, 0, Str("Real"));
    // Picture data that holds what looks like a title frame.
    const Bytes fakeInside = Concat({Str("\xFF\xD8"), TitleFrame(3, 0, Str("Fake")), Bytes(20, 0x33)});
    const Bytes payload200(200, 'a'), payload256(256, 'a');  // no frame identifier in them
    const Bytes album = {0, 'A', 'l', 'b', 'u', 'm'};
    Bytes manyFrames20, manyFrames1000;
    for (int i = 0; i < 20; ++i) Append(manyFrames20, frame("TXXX", BE32(2), {0, 'x'}));
    for (int i = 0; i < 1000; ++i) Append(manyFrames1000, frame("TXXX", BE32(2), {0, 'x'}));
    const Bytes extended = Concat({BE32(6), Bytes(6, 0)});  // version 3: the size leaves out its own four bytes
    struct Case {
        const char* name;
        Bytes tag;
        std::string title;
    };
    const Case cases[] = {
        {"after a picture holding a title frame's bytes",
         ID3Tag(3, Concat({frame("TALB", BE32(6), album), frame("APIC", BE32(uint32_t(fakeInside.size())), fakeInside), title3})),
         "Real"},
        {"version 2.2 after another frame", ID3Tag(2, Concat({Str("TAL"), {0, 0, 6, 0}, Str("Album"), TitleFrame(2, 0, Str("Real"))})), "Real"},
        {"version 4 with a sync-safe size", ID3Tag(4, Concat({frame("TXXX", {0, 0, 1, 72}, payload200), TitleFrame(4, 0, Str("Real"))})), "Real"},
        {"version 4 with a plain size whose bytes are not sync-safe",
         ID3Tag(4, Concat({frame("TXXX", BE32(200), payload200), TitleFrame(4, 0, Str("Real"))})), "Real"},
        {"version 4 with a plain size that reads as a sync-safe one",
         ID3Tag(4, Concat({frame("TXXX", BE32(256), payload256), TitleFrame(4, 0, Str("Real"))})), "Real"},
        {"after an extended header", Concat({Str("ID3"), {3, 0, 0x40}, SyncSafe(uint32_t(extended.size() + title3.size())), extended, title3}), "Real"},
        {"after twenty frames", ID3Tag(3, Concat({manyFrames20, title3})), "Real"},
        {"after a thousand frames: the walk has given up", ID3Tag(3, Concat({manyFrames1000, title3})), ""},
        {"after padding", ID3Tag(3, Concat({frame("TALB", BE32(6), album), Bytes(8, 0), title3})), ""},
        {"after bytes that are no frame", ID3Tag(3, Concat({Str("junk"), BE32(2), {0, 0, 0, 0}, title3})), ""},
        {"a frame running past the tag", ID3Tag(3, Concat({frame("TALB", BE32(4000), album), title3}), 0), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ID3v2Title(ByteView(c.tag.data(), c.tag.size())), c.title) << c.name;
}

TEST(MP3, TagsFramesAndNeighbours) {
    const Bytes titled = Concat({ID3Tag(3, TitleFrame(3, 0, Str("First"))), Frames(30)});
    const Bytes second = Concat({ID3Tag(3, TitleFrame(3, 0, Str("Second"))), Frames(28)});
    {
        SCOPED_TRACE("an ID3v1 tag after the frames wins over the ID3v2 title and is part of the file");
        const Bytes file = Concat({titled, ID3v1("Version one")});
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 6), file, Bytes(900, 0)}), false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].bytes, file);
        EXPECT_EQ(finds[0].original, "Version one");
    }
    {
        SCOPED_TRACE("two files back to back, each with its own tag");
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 7), titled, second, Bytes(3000, 0)}), false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_EQ(finds[0].bytes, titled);
        EXPECT_EQ(finds[0].original, "First");
        EXPECT_EQ(finds[1].bytes, second);
        EXPECT_EQ(finds[1].original, "Second");
    }
    {
        SCOPED_TRACE("an AlbumWrap tag is no starting point");
        const Bytes wrap = ID3Tag(3, Concat({Str("TXXX"), BE32(10), {0, 0, 0}, Str("AlbumWrap")}));
        const Bytes frames = Frames(30);
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 8), wrap, frames, Bytes(700, 0)}), false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].bytes, frames);
    }
    {
        SCOPED_TRACE("an unpadded tag ending in a UTF-16 title: its byte-order mark is no frame");
        const Bytes tag = ID3Tag(3, TitleFrame(3, 1, {0xFF, 0xFE, 'H', 0, 'i', 0}), 0);
        const Bytes file = Concat({tag, Frames(30)});
        const auto finds = Of(RunRow("mp3", Concat({FillerBytes(1001, 9), file, Bytes(700, 0)}), false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].bytes, file);
        EXPECT_EQ(finds[0].original, "Hi");
    }
    {
        SCOPED_TRACE("a false frame sync just before a file does not hide its start");
        const Bytes file = Frames(30);
        const Bytes data = Concat({FillerBytes(1001, 10), {0xFF, 0xFB, 0x90, 0x00}, FillerBytes(96, 11), file, Bytes(700, 0)});
        const auto finds = Of(RunRow("mp3", data, false, kPath), "mp3");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].from, 1101u);
        EXPECT_EQ(finds[0].bytes, file);
    }
}

TEST(MP3, HostileInputsEndTheWalk) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes freeFormat, reservedRates, syncs, tags;
    for (int i = 0; i < 5000; ++i) Append(freeFormat, {0xFF, 0xFB, 0x00, 0x00});
    for (int i = 0; i < 5000; ++i) Append(reservedRates, {0xFF, 0xFB, 0x9C, 0xFF});
    for (int i = 0; i < 20000; ++i) Append(syncs, {0xFF, 0xFA});
    // Tags whose frames would start far away, in data without a sync.
    for (int i = 0; i < 5000; ++i) Append(tags, Concat({Str("ID3"), {3, 0, 0}, SyncSafe(100'000)}));
    Append(tags, Bytes(200'000, 0x11));
    // 16 MB of tags claiming almost 5 MB each, and a frame sync after them:
    // no title is looked for in all of a claimed tag.
    Bytes bigTags, nestedTags;
    const Bytes bigTag = Concat({Str("ID3"), {3, 0, 0}, SyncSafe(4'980'000), Bytes(90, 0x11)});
    while (bigTags.size() < (16u << 20)) Append(bigTags, bigTag);
    Append(bigTags, Concat({Frame(0xFB, 0x90, 1), Bytes(600, 0x11)}));
    // Tags each inside a frame of the one before: every tag's frames run on
    // through all the tags after it.
    const Bytes tag = Concat({Str("ID3"), {3, 0, 0}, SyncSafe(1'000'000)});
    while (nestedTags.size() < (4u << 20)) Append(nestedTags, Concat({Str("TXXX"), BE32(10), {0, 0}, tag}));
    Append(nestedTags, Concat({Frame(0xFB, 0x90, 1), Bytes(600, 0x11)}));
    const Case cases[] = {
        {"free-format frames", freeFormat},
        {"reserved sampling rates", reservedRates},
        {"syncs without frames", syncs},
        {"tags pointing into data without a sync", tags},
        {"tags claiming megabytes", bigTags},
        {"tags inside the frames of the tags before them", nestedTags},
        {"noise", RandomBytes(1 << 20, 12)},
    };
    for (const auto& c : cases) EXPECT_TRUE(RunRow("mp3", c.data, false, kPath).empty()) << c.name;
}

// ---- AIFF, AU, WAV, CAF ----

TEST(AIFFAndAU, HeaderSizesDecideTheLength) {
    const Bytes aiff = *WritePCMToAIFF(ByteView(RandomBytes(1000, 13).data(), 1000), false, 1, 11'025);
    const Bytes aifc = [&] {
        Bytes b = aiff;
        std::memcpy(b.data() + 8, "AIFC", 4);
        return b;
    }();
    auto au = [](uint32_t offset, uint32_t size, size_t total) {
        Bytes b = Concat({Str(".snd"), BE32(offset), BE32(size), BE32(2), BE32(8000), BE32(1)});
        b.resize(total, 0x42);
        return b;
    };
    struct Case {
        const char* name;
        const char* row;
        Bytes file;
        size_t kept;  // bytes of the file found; 0 for none
        size_t after = 999;
    };
    const Case cases[] = {
        {"AIFF", "aiff", aiff, aiff.size()},
        {"AIFC is not found", "aiff", aifc, 0},
        {"AIFF 4 bytes short at the end of the buffer", "aiff", Head(aiff, aiff.size() - 4), aiff.size() - 4, 0},
        {"AIFF 5 bytes short", "aiff", Head(aiff, aiff.size() - 5), 0, 0},
        {"AU", "au", au(24, 1000, 1024), 1024},
        {"AU of unknown size runs to the end", "au", au(32, 0xFFFFFFFF, 1032), 1032, 0},
        {"AU data offset inside the header", "au", au(8, 1000, 1008), 0},
        {"AU data offset 0", "au", au(0, 1000, 1000), 0},
        {"AU data offset above 1,999", "au", au(2000, 100, 2100), 0},
    };
    for (const auto& c : cases) {
        const Bytes data = Concat({RandomBytes(1001, 14), c.file, RandomBytes(c.after, 15)});
        const auto finds = Of(RunRow(c.row, data, false, kPath), c.row == std::string("aiff") ? "aiff" : "au");
        if (c.kept == 0) {
            EXPECT_TRUE(finds.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(finds.size(), 1u) << c.name;
        EXPECT_EQ(finds[0].from, 1001u) << c.name;
        EXPECT_EQ(finds[0].bytes, Head(c.file, c.kept)) << c.name;
        EXPECT_EQ(finds[0].original, kPath) << c.name;
    }
    // A whole AIFF input is the atomic find.
    EXPECT_TRUE(Extract(quarneAIFF, aiff, kPath)->progress.atomicFound);
}

TEST(WAV, RIFFSizesAndNames) {
    const Bytes wav = Concat({Str("RIFF"), LE32(36), Str("WAVEfmt "), LE32(16), LE16(1), LE16(1), LE32(8000), LE32(8000),
                              LE16(1), LE16(8), Str("data"), LE32(0)});
    ASSERT_EQ(wav.size(), 44u);
    const auto finds = Of(RunRow("wav", Concat({RandomBytes(1001, 16), wav, wav, RandomBytes(999, 17)}), false, kPath), "wav");
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].bytes, wav);
    EXPECT_EQ(finds[1].from, 1045u);
    EXPECT_EQ(finds[0].original, "/in/disk");
    EXPECT_EQ(finds[0].foundNo, 0);
    EXPECT_EQ(finds[1].foundNo, 1);
    // A size past the buffer is no find.
    Bytes tooLong = wav;
    tooLong[4] = 0xFF;
    EXPECT_TRUE(RunRow("wav", Concat({RandomBytes(1001, 18), tooLong, RandomBytes(99, 19)}), false, kPath).empty());
}

TEST(CAF, ChunkWalksEndWhereTheFileEnds) {
    const Bytes caf = MakeCAF(600);
    struct Case {
        const char* name;
        Bytes data;
        std::optional<Bytes> found;
    };
    const Case cases[] = {
        {"followed by zero bytes", Concat({RandomBytes(1001, 20), caf, Bytes(500, 0)}), caf},
        {"at the end of the buffer", Concat({RandomBytes(1001, 21), caf}), caf},
        // A data size of -1 means "to the end of the file": the walk ends at the buffer's end.
        {"data chunk of size -1", Concat({RandomBytes(1001, 22), MakeCAF(600, UINT64_MAX), Bytes(300, 0x41)}),
         Concat({MakeCAF(600, UINT64_MAX), Bytes(300, 0x41)})},
        {"data chunk whose end overflows", Concat({RandomBytes(1001, 23), MakeCAF(600, UINT64_MAX - 5), Bytes(300, 0)}),
         Concat({MakeCAF(600, UINT64_MAX - 5), Bytes(300, 0)})},
        {"no data chunk", Concat({RandomBytes(1001, 24), Head(caf, 8 + 12 + 32), Bytes(500, 0)}), std::nullopt},
        {"file version 10", [&] {
             Bytes b = Concat({RandomBytes(1001, 25), caf, Bytes(500, 0)});
             b[1001 + 5] = 10;
             return b;
         }(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto finds = Of(RunRow("aiff", c.data, false, kPath), "caf");
        if (!c.found) {
            EXPECT_TRUE(finds.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(finds.size(), 1u) << c.name;
        EXPECT_EQ(finds[0].from, 1001u) << c.name;
        EXPECT_EQ(finds[0].bytes, *c.found) << c.name;
        EXPECT_EQ(finds[0].original, "/in/disk") << c.name;
    }
    const auto plain = Of(RunRow("aiff", Concat({RandomBytes(1001, 26), caf, Bytes(500, 0)}), false, kPath), "caf");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_GE(StreamsInAVFormat(plain[0].bytes), 1);
}

// ---- Raw samples made into AIFF ----

TEST(RawSound, SamplesBecomeAIFFThatLibsndfileReads) {
    const std::vector<int16_t> quiet = QuietSamples(50'000);
    Bytes noise8 = RandomBytes(100'000, 27);
    for (auto& b : noise8) b = uint8_t(128 + (int(b) - 128) / 4);  // centred on 128, no zero bytes
    for (auto& b : noise8)
        if (b == 0) b = 1;
    struct Case {
        const char* name;
        Bytes data;
        bool is16Bit;
        std::vector<int> expected;  // first samples, as 16-bit values
    };
    std::vector<int> expected8, expected16;
    for (size_t i = 0; i < 64; ++i) expected8.push_back((int(noise8[i]) - 128) * 256);
    for (size_t i = 0; i < 64; ++i) expected16.push_back(quiet[i]);
    const Case cases[] = {
        {"8-bit unsigned", noise8, false, expected8},
        {"16-bit big-endian", SampleBytes(quiet, true), true, expected16},
        // Little-endian words are swapped; written as they stand they play as noise.
        {"16-bit little-endian", SampleBytes(quiet, false), true, expected16},
    };
    const uint32_t rates[] = {11'050, 22'100, 32'000, 44'200};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteView v(c.data.data(), c.data.size());
        bool is16 = false, bigEndian = false;
        ASSERT_TRUE(LooksLikeSFIL(*ZeroTrimAudioData(v), &is16, &bigEndian));
        EXPECT_EQ(is16, c.is16Bit);
        const auto sounds = GuessAIFFData(v);
        ASSERT_EQ(sounds.size(), c.is16Bit ? 4u : 3u);
        for (size_t i = 0; i < sounds.size(); ++i) {
            const Sound s = ReadWithSndfile(sounds[i]);
            ASSERT_TRUE(s.opened) << i;
            EXPECT_EQ(s.info.samplerate, int(rates[i])) << i;
            EXPECT_EQ(s.info.channels, i == 3 ? 2 : 1) << i;
            // Data without zero bytes is kept whole but for its last byte.
            EXPECT_EQ(s.info.frames, sf_count_t((c.data.size() - 1) / (c.is16Bit ? 2 : 1) / size_t(s.info.channels))) << i;
            ASSERT_GE(s.samples.size(), c.expected.size());
            for (size_t k = 0; k < c.expected.size(); ++k) ASSERT_EQ(s.samples[k], c.expected[k]) << i << " sample " << k;
            EXPECT_GE(StreamsInAVFormat(sounds[i]), 1) << i;
        }
    }
}

TEST(RawSound, TrimmingGuessingAndWriting) {
    // Zero bytes near the ends mark where the samples stop.
    Bytes framed = Concat({Bytes(10, 0x80), {0}, Bytes(2000, 0x81), {0}, Bytes(5, 0x80)});
    auto trimmed = ZeroTrimAudioData(ByteView(framed.data(), framed.size()));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->data() - framed.data(), 10);  // the zero at 10, rounded down to even
    EXPECT_EQ(trimmed->size(), 2011u - 10u);
    const Bytes allZero(1500, 0);  // the last zero of the head lies past the first of the tail
    EXPECT_FALSE(ZeroTrimAudioData(ByteView(allZero.data(), allZero.size())));
    // Too short to judge, and not sound at all.
    const Bytes shortNoise(1000, 0x80);
    EXPECT_TRUE(GuessAIFFData(ByteView(shortNoise.data(), shortNoise.size())).empty());
    Bytes ramp(100'000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(200 + i % 50);
    EXPECT_TRUE(GuessAIFFData(ByteView(ramp.data(), ramp.size())).empty());
    EXPECT_EQ(ConvertUnsignedToSigned8BitPCM(ByteView(framed.data(), 2)), (Bytes{0x00, 0x00}));
    // The sample rate as an 80-bit float, and no partial frames.
    const Bytes three = {1, 2, 3};
    const auto aiff = WritePCMToAIFF(ByteView(three.data(), 3), true, 1, 44'200);
    ASSERT_TRUE(aiff);
    EXPECT_EQ(Bytes(aiff->begin() + 28, aiff->begin() + 38), (Bytes{0x40, 0x0E, 0xAC, 0xA8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(aiff->size(), 54u + 2u);
    EXPECT_EQ(ReadWithSndfile(*aiff).info.frames, 1);
    EXPECT_FALSE(WritePCMToAIFF(ByteView(three.data(), 1), true, 1, 8000));
}

namespace {

// Text of `n` bytes: numbered lines of an inventory.
Bytes InventoryText(size_t n) {
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "Item " + std::to_string(i * 7919 % 10'007) + ": " + std::to_string(i % 97) +
                " boxes of screws, shelf " + std::to_string(i % 13) + ", checked and misfiled.\n";
    text.resize(n);
    return Str(text);
}

Bytes UTF16LEText(const Bytes& text) {
    Bytes out = {0xFF, 0xFE};
    for (uint8_t c : text) out.insert(out.end(), {c, 0});
    return out;
}

// Pixels of a photograph-like picture: gradients with grain.
Bytes PhotoPixels(size_t width, size_t height) {
    const Bytes grain = RandomBytes(width * height * 3, 44);
    Bytes p(width * height * 3);
    for (size_t i = 0; i < p.size(); ++i) {
        const size_t x = i / 3 % width, y = i / 3 / width;
        p[i] = uint8_t((x * 255 / width + y * 128 / height + (i % 3) * 40 + grain[i] % 16) % 256);
    }
    return p;
}

// A compound file's allocation table: runs of sector chains (each entry the
// next sector's number, ended by -2) and of free sectors (-1), 32-bit
// little-endian; as many 0 as 255 bytes, so their mean is near 128.
Bytes AllocationTable(size_t n) {
    Bytes t;
    for (uint32_t i = 0; t.size() < n; ++i) {
        const uint32_t run = i % 112;
        Append(t, LE32(run < 63 ? i + 1 : run == 63 ? 0xFFFF'FFFE : 0xFFFF'FFFF));
    }
    t.resize(n);
    return t;
}

// Records of a document stream: 8-byte headers (version, type, length) with
// bodies of small 32-bit numbers.
Bytes SmallNumberRecords(size_t n) {
    Bytes r;
    const Bytes numbers = RandomBytes(n, 45);
    for (size_t i = 0; r.size() < n; ++i) {
        Append(r, Concat({LE16(0x000F), LE16(uint16_t(0x03E8 + i % 40)), LE32(24)}));
        for (size_t k = 0; k < 6; ++k) Append(r, LE32(numbers[(i * 6 + k) % n] % 200));
    }
    r.resize(n);
    return r;
}

// A beginning-of-file record of a BIFF8 workbook stream.
Bytes WorkbookBOF() { return Concat({LE16(0x0809), LE16(16), LE16(0x0600), LE16(0x0005), Bytes(12, 0)}); }

// A spreadsheet-like compound file whose workbook stream carries `payload`
// after its first record.
Bytes SpreadsheetFile(const Bytes& payload) {
    CompoundFileBuilder b;
    b.stream(u"Workbook", Concat({WorkbookBOF(), payload}));
    b.stream(u"\x05SummaryInformation", Concat({{0xFE, 0xFF, 0x00, 0x00}, RandomBytes(400, 46)}));
    return b.build();
}

}  // namespace

// Only sample data is taken for samples: random and compressed bytes, text,
// compound files and their streams are not, whatever the mean of their bytes.
TEST(RawSound, OnlySampleDataLooksLikeSamples) {
    const Bytes tone = EightBitTone(100'000);
    Bytes hiss = RandomBytes(100'000, 47);
    for (auto& b : hiss) b = uint8_t(128 + (int(b) - 128) / 4);
    struct Case {
        const char* name;
        Bytes data;
        bool sound;
        bool is16Bit = false, bigEndian = true;
    };
    const Case cases[] = {
        {"an 8-bit tone", tone, true},
        {"an 8-bit tone over 1,000,000 bytes (the longer sample)", EightBitTone(1'500'000), true},
        {"quiet 8-bit hiss", hiss, true},
        {"a quiet 16-bit big-endian tone", SampleBytes(QuietSamples(50'000), true), true, true, true},
        {"a quiet 16-bit little-endian tone", SampleBytes(QuietSamples(50'000), false), true, true, false},
        {"random bytes, the shortest judged", RandomBytes(1'024, 41), false},
        {"random bytes", RandomBytes(100'000, 42), false},
        {"random bytes over 1,000,000 bytes", RandomBytes(1'500'000, 43), false},
        {"deflated text", RawDeflate(InventoryText(400'000)), false},
        {"deflated picture", RawDeflate(PhotoPixels(300, 200)), false},
        {"text that mentions a misfiled box", InventoryText(5'000), false},
        {"text in UTF-16", UTF16LEText(InventoryText(50'000)), false},
        {"zero bytes", Bytes(100'000, 0), false},
        {"a compound file's allocation table", AllocationTable(8'192), false},
        {"records of small numbers", SmallNumberRecords(30'000), false},
        // Compound files and their streams, even when they hold samples.
        {"a compound file holding samples", SpreadsheetFile(tone), false},
        {"a workbook stream holding samples", Concat({WorkbookBOF(), tone}), false},
        {"a property set stream holding samples", Concat({{0xFE, 0xFF, 0x00, 0x00}, tone}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteView v(c.data.data(), c.data.size());
        bool is16 = !c.is16Bit, bigEndian = !c.bigEndian;
        EXPECT_EQ(LooksLikeSFIL(v, &is16, &bigEndian), c.sound);
        EXPECT_EQ(LooksLikeSFIL(v), c.sound) << "as the content sniffer asks";
        if (c.sound) {
            EXPECT_EQ(is16, c.is16Bit);
            EXPECT_EQ(bigEndian, c.bigEndian);
        }
        if (c.data.size() <= 2'999'999) {
            EXPECT_EQ(GuessExtension(v) == "sfil", c.sound) << GuessExtension(v);
        }
        EXPECT_EQ(GuessAIFFData(v).size(), !c.sound ? 0u : c.is16Bit ? 4u : 3u);
    }
}

// The sample data of a corpus sound (8-bit, as a WAV file holds it) is taken
// for samples; the same bytes in a compound file are not.
TEST(RawSound, CorpusSamplesAreSamples) {
    const auto wav = kCorpus / "silence-2s-PCM-16000-08-notags.wav";
    if (!std::filesystem::exists(wav)) GTEST_SKIP() << "corpus not present";
    const Bytes file = ReadFile(wav);
    const ByteView f(file.data(), file.size());
    const auto at = f.find("data");
    ASSERT_TRUE(at);
    const ByteView samples = f.sub(*at + 8, f.u32le(*at + 4).value_or(0));
    ASSERT_GT(samples.size(), 60'000u);
    bool is16 = true;
    EXPECT_TRUE(LooksLikeSFIL(samples, &is16));
    EXPECT_FALSE(is16);
    EXPECT_EQ(GuessExtension(samples), "sfil");
    const Bytes inCompoundFile = SpreadsheetFile(Bytes(samples.data(), samples.data() + samples.size()));
    EXPECT_FALSE(LooksLikeSFIL(ByteView(inCompoundFile.data(), inCompoundFile.size())));
}

// ---- The scanner's raw-sound steps ----

namespace {

// Runs one job over `input` with only `types` searched; returns its output folder.
std::string RunJob(const TempDir& dir, const std::string& input, const std::string& types) {
    TestJob job(dir);
    QuarneController& controller = job.controller;
    controller.settings.commandLineFormats = types;
    controller.quarne({input});
    return controller.lastQuarneOutputDirectory();
}

}  // namespace

TEST(RawSoundScan, SampleFilesAndResourceDataBecomeNumberedAIFFs) {
    struct Case {
        const char* name;
        const char* file;
        size_t length;
        const char* types;
        size_t sounds;  // AIFF files expected
    };
    const Case cases[] = {
        {"a raw sample file, sniffed as such", "voice.sfil", 100'000, "aiff", 3},
        {"the same with only sound resources searched", "voice.sfil", 100'000, "snd", 3},
        {"resource data too long to be sniffed", "voice.rsrc", 3'000'000, "snd", 3},
        {"a raw sample file with no sound type searched", "voice.sfil", 100'000, "jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes samples = RandomBytes(c.length, 31);
        for (auto& b : samples) b = uint8_t(128 + (int(b) - 128) / 4);
        std::filesystem::create_directories(dir.path() / "in");
        const std::string input = (dir.path() / "in" / c.file).string();
        WriteFile(input, samples);
        const std::string out = RunJob(dir, input, c.types);
        for (size_t i = 1; i <= 3; ++i) {
            const auto path = std::filesystem::path(out) / "aiff" / ("voice-" + std::to_string(i) + ".aiff");
            if (i > c.sounds) {
                EXPECT_FALSE(std::filesystem::exists(path)) << path;
                continue;
            }
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            const Sound s = ReadWithSndfile(ReadFile(path));
            EXPECT_TRUE(s.opened);
            EXPECT_EQ(s.info.samplerate, int(i == 1 ? 11'050 : i == 2 ? 22'100 : 32'000));
            EXPECT_EQ(s.samples.at(0), (int(samples[0]) - 128) * 256);
        }
    }
}

// A job with every type searched over a mail with attachments (a zip of a
// spreadsheet, text, a word list in UTF-16, a spreadsheet compound file and
// random bytes), the same compound file, random bytes and raw samples: only
// the raw samples become sounds, and nothing is named a raw sample file.
TEST(RawSoundScan, OnlyRawSamplesBecomeSoundsInAJobOverEveryType) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    const Bytes workbook = SpreadsheetFile(RandomBytes(120'000, 51));
    const Bytes zip = MakeZip({{"[Content_Types].xml", Str("<?xml version=\"1.0\"?><Types></Types>\n")},
                               {"xl/worksheets/sheet1.xml", InventoryText(60'000)},
                               {"xl/media/image1.bin", RandomBytes(30'000, 52)}});
    // Attachments named without an extension are typed by their content.
    WriteFile(in / "message.eml", Str(MimeMail({{"report.xlsx", zip},
                                                {"notes.txt", InventoryText(20'000)},
                                                {"custom", UTF16LEText(InventoryText(20'000))},
                                                {"budget", workbook},
                                                {"scan", RandomBytes(60'000, 53)}})));
    WriteFile(in / "budget.xls", workbook);
    WriteFile(in / "noise.bin", RandomBytes(200'000, 54));
    WriteFile(in / "voice.raw", EightBitTone(100'000));
    TestJob job(dir);
    std::string every;
    for (const std::string& type : SearchableTypes()) every += (every.empty() ? "" : ",") + type;
    job.controller.settings.commandLineFormats = every;
    job.controller.quarne({in.string()});
    const fs::path out = job.controller.lastQuarneOutputDirectory();
    std::vector<std::string> sounds;
    std::string rawSampleFiles, all;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        const std::string name = fs::relative(e.path(), out).string();
        all += name + "\n";
        if (name.find("sfil") != std::string::npos) rawSampleFiles += name + "\n";
        const std::string extension = e.path().extension().string();
        if (extension == ".aiff" || extension == ".aif") sounds.push_back(e.path().filename().string());
    }
    std::sort(sounds.begin(), sounds.end());
    EXPECT_EQ(rawSampleFiles, "");
    EXPECT_EQ(sounds, (std::vector<std::string>{"voice-1.aiff", "voice-2.aiff", "voice-3.aiff"})) << all;
}

// The sounds of a card image, found by the real program: each written file is
// the embedded one byte for byte, in its type's folder, and plays.
TEST(AudioEndToEnd, SoundsOfADiskImage) {
    if (!std::filesystem::exists(kCorpus / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not present";
    TempDir dir;
    const Bytes tagged = ReadFile(kCorpus / "silence-44-s.mp3");
    // The same stream without its tags: ID3v2 (10 bytes and the sync-safe
    // size) in front, ID3v1 (128 bytes from "TAG") at the end.
    ASSERT_EQ(Head(tagged, 3), Str("ID3"));
    const size_t front = 10 + (size_t(tagged[6]) << 21 | size_t(tagged[7]) << 14 | size_t(tagged[8]) << 7 | tagged[9]);
    Bytes untagged(tagged.begin() + long(front), tagged.end());
    if (untagged.size() > 128 && Head(Tail(untagged, untagged.size() - 128), 3) == Str("TAG")) untagged.resize(untagged.size() - 128);
    struct Expected {
        Bytes bytes;
        std::string folder;
    };
    std::vector<Expected> expected = {{tagged, "mp3"}, {untagged, "mp3"}};
    for (const auto& [file, folder] : std::vector<std::pair<const char*, const char*>>{
             {"11k-1ch-2s-silence.aif", "aiff"}, {"with-id3.aif", "aiff"}, {"gen_tone.au", "au"},
             {"silence-2s-PCM-16000-08-ID3v23.wav", "wav"}, {"silence-2s-PCM-16000-08-notags.wav", "wav"}})
        expected.push_back({ReadFile(kCorpus / file), folder});
    Bytes disk = RandomBytes(3'001, 70);
    uint32_t seed = 71;
    for (const Expected& e : expected) {
        Append(disk, e.bytes);
        Append(disk, RandomBytes(1'001 + 2 * seed, seed));
        ++seed;
    }
    // Over 3 MB, so the image as a whole is not taken for raw samples.
    Append(disk, RandomBytes(3'000'000, 90));
    const std::string input = dir.str() + "/card.img";
    WriteFile(input, disk);
    const auto r = ShellCommands::run({SILTRA_BINARY, "-fileTypes", "mp3,aiff,au,wav", "-saveFolder", dir.str() + "/results", input});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string out = dir.str() + "/results/card Quarne";
    EXPECT_EQ(r.output, out + "\n");
    std::vector<std::pair<Bytes, std::string>> written;
    for (const auto& f : std::filesystem::recursive_directory_iterator(out))
        if (f.is_regular_file() && f.path().extension() != ".html")
            written.push_back({ReadFile(f.path()), f.path().parent_path().filename().string()});
    for (const Expected& e : expected) {
        const auto it = std::find_if(written.begin(), written.end(), [&](const auto& w) { return w.first == e.bytes; });
        ASSERT_NE(it, written.end()) << e.folder << " file of " << e.bytes.size() << " bytes not written";
        EXPECT_EQ(it->second, e.folder);
        EXPECT_GE(StreamsInAVFormat(it->first), 1) << e.folder;
    }
    std::string names;
    for (const auto& f : std::filesystem::recursive_directory_iterator(out)) names += f.path().string() + "\n";
    EXPECT_EQ(written.size(), expected.size()) << names;
}
