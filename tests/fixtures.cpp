/*
 * Builds deterministic test inputs and checks results for the scanner's tests. MakeJPEG and
 * MakePNG use libjpeg and libpng, WithExifThumbnail hand-writes a TIFF block, and small helpers
 * build bytes, base64 text and mails. RecordingProgress stores every report and handed-back stream
 * in public vectors so tests can inspect them after a run. RunPasses, Extract and ExtractInWindows
 * build one shared CallSetup and call extractors the way the scanner does. TempDir gives each
 * caller its own folder, which ReadTIFFPages needs because libtiff reads from a file.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace siltra::test {

Bytes MakeJPEG(int width, int height, bool progressive, int seed, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // libjpeg allocates the output buffer and sets out and outSize. The buffer is only complete
    // after jpeg_finish_compress, which is why result copies it there before free.
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set first. Passing TRUE
    // to jpeg_set_quality limits the tables to baseline values.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // The same seed always gives the same green noise, so equal arguments give byte-identical
    // JPEGs.
    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < width; ++x) {
            // Red and blue are gradients that depend on x, the row and the seed, so two seeds
            // differ even where the noise would not. With seed 5 on row 0, pixel 2 gets red (14 +
            // 155) & 0xFF = 169.
            row[x * 3] = static_cast<unsigned char>((x * 7 + seed * 31 + c.next_scanline) & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>(rng() & 0xFF);
            row[x * 3 + 2] = static_cast<unsigned char>((c.next_scanline * 3 + seed) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes result(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);
    return result;
}

Bytes MakePNG(uint32_t w, uint32_t h, const Bytes& pixels, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t n = 0;
    // The first call passes a null buffer, so libpng only reports the size it needs in n. The
    // second call writes into a buffer of that size, and resize trims it to the bytes actually
    // written.
    png_image_write_to_memory(&image, nullptr, &n, 0, pixels.data(), 0, nullptr);
    Bytes out(n);
    png_image_write_to_memory(&image, out.data(), &n, 0, pixels.data(), 0, nullptr);
    out.resize(n);
    return out;
}

Bytes WithExifThumbnail(const Bytes& jpeg, const Bytes& thumb) {
    // TIFF structure, little-endian: header, IFD0 with no entries pointing at
    // IFD1, whose two entries give the thumbnail's offset and length.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { tiff.push_back(v & 0xFF); tiff.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) tiff.push_back((v >> (8 * i)) & 0xFF); };
    u16(0);        // IFD0: no entries
    // The 8-byte header plus IFD0 (a 2-byte count and a 4-byte next pointer) ends at 14, so IFD1
    // starts there.
    u32(14);       // next IFD at 14
    u16(2);        // IFD1: two entries
    // The thumbnail sits right after IFD1. Its offset is 14, plus the 2-byte count, two 12-byte
    // entries and the 4-byte next pointer, which gives 44.
    u16(0x0201); u16(4); u32(1); u32(14 + 2 + 24 + 4);   // JPEGInterchangeFormat
    u16(0x0202); u16(4); u32(1); u32(static_cast<uint32_t>(thumb.size()));
    u32(0);        // no further IFD
    Append(tiff, thumb);
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    Append(app1, tiff);
    // The JPEG segment length counts its own two length bytes but not the FF E1 marker.
    const size_t segLen = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(segLen >> 8);
    app1[3] = static_cast<uint8_t>(segLen & 0xFF);
    Bytes out = {0xFF, 0xD8};
    Append(out, app1);
    // This skips the input's own SOI, because a fresh one already opens out ahead of the APP1
    // segment.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes HighBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // rng() % 127 lies in 0 to 126, so every byte is between 0x81 and 0xFF.
    for (auto& x : b) x = static_cast<uint8_t>(0x81 + rng() % 127);
    return b;
}

Bytes FillerBytes(size_t n, uint32_t seed) {
    Bytes b = RandomBytes(n, seed);
    for (auto& x : b)
        if (x == 0xFF) x = 0x7F;
    return b;
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) Append(out, p);
    return out;
}
Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// n is clamped to the size, so asking for more than exists returns a copy of all of b.
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }
// A start past the end gives an empty result rather than an out-of-range iterator.
Bytes Tail(const Bytes& b, size_t from) { return Bytes(b.begin() + long(std::min(from, b.size())), b.end()); }

Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops each newline. A final newline adds no empty line, but a blank line in the
    // middle does.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

void WriteFile(const std::filesystem::path& p, const Bytes& bytes) {
    // Missing parent folders are created first so tests can write straight to nested paths.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    // The stream is read in binary mode, so bytes are returned unchanged. A file that cannot be
    // opened gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::map<std::string, Bytes> FilesBelow(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).string()] = ReadFile(e.path());
    return files;
}

std::vector<std::string> Holding(const std::map<std::string, Bytes>& files, const Bytes& bytes) {
    std::vector<std::string> names;
    for (const auto& [name, contents] : files)
        if (contents == bytes) names.push_back(name);
    return names;
}

std::string Base64Text(const Bytes& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Whole groups of 3 bytes become 4 characters each. The bytes left over, if any (1 or 2), are
    // padded below.
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (i + 1 == data.size()) {
        const uint32_t v = uint32_t(data[i]) << 16;
        // One leftover byte gives two characters and "==". For example, 0x4D gives v = 0x4D0000,
        // then indices 19 and 16, which is "TQ==".
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string Base64Lines(const Bytes& data, std::string_view eol) {
    const std::string flat = Base64Text(data);
    std::string out;
    // Each line holds at most 76 characters and ends in eol, and the last line may be shorter.
    // Empty data gives an empty string.
    for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + std::string(eol);
    return out;
}

std::string MimeMail(const std::vector<std::pair<std::string, Bytes>>& attachments) {
    std::string mail =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: pictures\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
        "Here they are.\r\n\r\n";
    // Each attachment is its own part under boundary b1, with its name in both Content-Type and
    // Content-Disposition. The closing "--b1--" follows the last part.
    for (const auto& [name, bytes] : attachments)
        mail += "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\n\r\n" + Base64Lines(bytes) + "\r\n";
    return mail + "--b1--\r\n";
}

std::string ReadText(const std::filesystem::path& p) {
    const Bytes b = ReadFile(p);
    return std::string(b.begin(), b.end());
}

int RecordingProgress::quarneDirectoryRecursively(const std::string& folder, const std::string& originally,
                                                  int level) {
    std::vector<std::filesystem::path> files;
    // Symlinked files are skipped, and only regular files count.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    // Sorting fixes the order of recursive and handedBack, whatever order the directory iterator
    // returns.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        recursive.push_back(f.string());
        handedBack.push_back({ReadFile(f), f.string(), originally, level});
    }
    return 0;
}

void RecordingProgress::saveQuarne(const BufferPtr& data, uint64_t from, uint64_t length, std::string_view type,
                                   std::string_view original, std::string_view originally, int foundNo,
                                   std::string_view) {
    Report r{};
    // A null buffer records empty bytes but still keeps from and length as given.
    const ByteView v = data ? data->view().sub(from, length) : ByteView();
    r.bytes.assign(v.data(), v.data() + v.size());
    r.from = from;
    r.length = length;
    r.type = type;
    r.original = original;
    r.originally = originally;
    // This is the name set by the last saveQuarneInSubFolder call, or empty if it was reset.
    r.subFolder = subFolder_;
    r.foundNo = foundNo;
    reports.push_back(std::move(r));
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "siltra-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl in place, which is why tmpl.data() is passed rather than
    // a copy.
    path_ = mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner access is restored on the folder itself before removal. The error_code overloads keep
    // the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::array<uint8_t, 3> TIFFPage::at(uint32_t x, uint32_t y) const {
    // The index is widened to size_t before multiplying so large pages don't overflow 32 bits.
    // at() throws for a pixel outside abgr.
    const uint32_t p = abgr.at(size_t{y} * width + x);
    return {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p))};
}

std::vector<TIFFPage> ReadTIFFPages(const Bytes& tiff) {
    TempDir dir;  // libtiff reads files; each call has its own
    const std::string path = dir.str() + "/pages.tiff";
    WriteFile(path, tiff);
    std::vector<TIFFPage> pages;
    // A TIFF that libtiff cannot open gives no pages rather than an error.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    do {
        TIFFPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        p.abgr.resize(size_t{p.width} * p.height);
        // ORIENTATION_TOPLEFT makes row 0 the top row, whatever orientation the file declares.
        TIFFReadRGBAImageOriented(t, p.width, p.height, p.abgr.data(), ORIENTATION_TOPLEFT, 0);
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

int RunPasses(const FormatRow& row, QuarnerProgress& progress, Quarner& quarner, const Bytes& data,
              const RowCall& how) {
    ExtractorSettings settings;
    settings.types = how.types;
    CallSetup setup;
    setup.data = MakeBuffer(data);
    setup.from = how.path;
    // An empty originally falls back to the from-name, so both name the same input.
    setup.originally = how.originally.empty() ? how.path : how.originally;
    setup.recursionLevel = how.recursionLevel;
    setup.topLevel = how.topLevel;
    setup.sniffed = how.sniffed;
    // settings lives on this stack frame. The pointer stays valid because every extractor call
    // finishes before RunPasses returns.
    setup.settings = &settings;
    setup.textHandled = how.textHandled;
    const auto shared = std::make_shared<const CallSetup>(std::move(setup));
    CallRange range;
    range.explicitRun = how.explicitRun;
    int found = 0;
    for (const Pass& pass : row.passes)
        for (Extractor extractor : pass.run) {
            // Every extractor gets a fresh call, but all of them share one const setup and the
            // same range.
            ExtractorCall call(progress, &quarner, shared, range);
            found += extractor(call);
        }
    return found;
}

std::unique_ptr<ExtractorRun> Extract(Extractor extractor, const Bytes& data, const std::string& path,
                                      const ExtractorSettings& settings) {
    auto run = std::make_unique<ExtractorRun>();
    // run is heap-allocated, so progress keeps its address when the unique_ptr is returned. q only
    // lives for this one call.
    Quarner q(run->progress);
    ExtractorCall call(run->progress, &q,
                       std::make_shared<const CallSetup>(
                           CallSetup{.data = MakeBuffer(data), .from = path, .originally = path, .settings = &settings}));
    run->returned = extractor(call);
    return run;
}

std::unique_ptr<ExtractorRun> ExtractInWindows(Extractor extractor, const Bytes& data, uint64_t window,
                                               const std::string& path, int recursionLevel) {
    auto run = std::make_unique<ExtractorRun>();
    Quarner q(run->progress);
    const auto setup = std::make_shared<const CallSetup>(
        CallSetup{.data = MakeBuffer(data), .from = path, .originally = path, .recursionLevel = recursionLevel});
    PassState state;
    // A zero window means a single window over the whole buffer. The max with 1 keeps step from
    // being zero.
    const uint64_t step = window ? window : std::max<uint64_t>(data.size(), 1);
    // With 10 bytes and a window of 4, the ranges are [0,4), [4,8) and [8,10). The loop stops
    // early once an extractor sets state.finished.
    for (uint64_t begin = 0; begin < data.size() && !state.finished; begin += step) {
        ExtractorCall call(run->progress, &q, setup,
                           CallRange{.begin = begin, .end = std::min<uint64_t>(begin + step, data.size())}, &state);
        run->returned += extractor(call);
    }
    return run;
}

}  // namespace siltra::test
