#include "format_samples.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/format_table.h"
#include "engine/quarner.h"

namespace siltra::test {

// A real PNG of a pattern that varies with `seed`.
Bytes PatternPNG(uint32_t w, uint32_t h, int seed) {
    Bytes pixels(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 3; ++x) pixels[size_t{y} * w * 3 + x] = uint8_t(x * 5 + y * 3 + seed);
    return MakePNG(w, h, pixels);
}

Bytes MakeGIF() {
    return Concat({Str("GIF89a"), LE16(2), LE16(2), {0x80, 0, 0}, {0, 0, 0, 255, 255, 255},
                   {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0},
                   {0x21, 0xF9, 4, 0, 0, 0, 0, 0},
                   {0x2C}, LE16(0), LE16(0), LE16(2), LE16(2), {0}, {2, 2, 0x44, 0x01, 0}, {0x3B}});
}

Bytes MakeBMP(uint32_t w, uint32_t h, uint32_t headerSize) {
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    const uint32_t size = 14 + headerSize + rowBytes * h;
    Bytes b = Concat({Str("BM"), LE32(size), LE32(0), LE32(14 + headerSize), LE32(headerSize), LE32(w), LE32(h), LE16(1), LE16(24)});
    b.resize(14 + headerSize, 0);
    for (uint32_t i = 0; i < rowBytes * h; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

Bytes MakeTIFF(bool bigEndian, uint32_t w, uint32_t h) {
    TempDir dir;
    const std::string path = dir.str() + "/made.tif";
    TIFF* t = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    Bytes row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(x + y);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return ReadFile(path);
}

Bytes HandTIFF(std::vector<Entry> entries, uint32_t stripAt, uint32_t stripBytes, size_t total,
               const std::vector<std::pair<uint32_t, std::string>>& blobs, uint32_t ifdAt) {
    entries.push_back({273, 4, 1, stripAt});
    entries.push_back({279, 4, 1, stripBytes});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes t(total, 0x01);
    auto put16 = [&](size_t at, uint16_t v) { t[at] = uint8_t(v), t[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) t[at + size_t(i)] = uint8_t(v >> (8 * i)); };
    t[0] = 'I', t[1] = 'I';
    put16(2, 42);
    put32(4, ifdAt);
    put16(ifdAt, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = ifdAt + 2 + 12 * i;
        put16(e, entries[i].tag);
        put16(e + 2, entries[i].type);
        put32(e + 4, entries[i].count);
        put32(e + 8, entries[i].value);
    }
    put32(ifdAt + 2 + 12 * entries.size(), 0);
    for (const auto& [at, text] : blobs) std::copy(text.begin(), text.end(), t.begin() + at);
    return t;
}

PictWriter::PictWriter(uint16_t sizeWord) {
    word(sizeWord).rect(0, 0, 20, 30);                    // size word, frame
    word(0x0011).word(0x02FF);                            // version opcode and version
    word(0x0C00).bytes(BE32(0xFFFFFFFF));                 // header opcode, version -1,
    rect(0, 0, 20, 0).rect(30, 0, 0, 0).bytes(BE32(0));   // fixed-point bounds, reserved
}

PictWriter& PictWriter::op(uint16_t o) {
    if (b_.size() % 2) b_.push_back(0);
    return word(o);
}

PictWriter& PictWriter::word(uint16_t w) {
    b_.push_back(uint8_t(w >> 8));
    b_.push_back(uint8_t(w));
    return *this;
}

PictWriter& PictWriter::byte(uint8_t x) {
    b_.push_back(x);
    return *this;
}

PictWriter& PictWriter::bytes(const Bytes& x) {
    Append(b_, x);
    return *this;
}

PictWriter& PictWriter::rect(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    return word(uint16_t(top)).word(uint16_t(left)).word(uint16_t(bottom)).word(uint16_t(right));
}

PictWriter& PictWriter::region() { return word(10).rect(0, 0, 20, 30); }

PictWriter& PictWriter::pixMapRest(uint16_t packType, uint16_t pixelSize) {
    const bool direct = pixelSize > 8;
    word(0).word(packType).bytes(BE32(0)).bytes(BE32(0x00480000)).bytes(BE32(0x00480000));
    word(direct ? 16 : 0).word(pixelSize).word(direct ? 3 : 1).word(direct ? 8 : pixelSize);
    return bytes(BE32(0)).bytes(BE32(0)).bytes(BE32(0));
}

PictWriter& PictWriter::colourTable(uint16_t entries) {
    bytes(BE32(0)).word(0).word(uint16_t(entries - 1));
    for (uint16_t i = 0; i < entries; ++i) word(i).word(0xFFFF).word(0x00FF).word(uint16_t(i * 99));
    return *this;
}

PictWriter& PictWriter::countedRows(int rows, bool wordCounts, size_t count) {
    for (int r = 0; r < rows; ++r) {
        const size_t n = count + size_t(r % 3);
        if (wordCounts) word(uint16_t(n));
        else byte(uint8_t(n));
        bytes(Scribble(n, r));
    }
    return *this;
}

Bytes PictWriter::end() { return op(0x00FF).b_; }

Bytes PictWriter::Scribble(size_t n, int seed) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = i % 4 == 1 ? 0x00 : i % 4 == 2 ? 0xFF : uint8_t(i * 37 + size_t(seed));
    return s;
}

Bytes Segment(uint16_t marker, const Bytes& params) {
    return Concat({BE16(marker), BE16(uint16_t(2 + params.size())), params});
}

Bytes MainHeader(const Bytes& extra) {
    const Bytes siz = Concat({BE16(0),               // Rsiz: no restrictions
                              BE32(64), BE32(64),    // image size
                              BE32(0), BE32(0),      // image offset
                              BE32(64), BE32(64),    // tile size
                              BE32(0), BE32(0),      // tile offset
                              BE16(1), {7, 1, 1}});  // one 8-bit component, not subsampled
    const Bytes cod = {0,           // default precincts
                       0, 0, 1, 0,  // LRCP, one layer, no colour transform
                       0, 4, 4,     // no decomposition, 64 x 64 code-blocks
                       0, 1};       // no coding bypass, 5-3 wavelet
    const Bytes qcd = {0x40, 0x48};  // two guard bits, no quantisation, one subband
    return Concat({BE16(0xFF4F), Segment(0xFF51, siz), Segment(0xFF52, cod), Segment(0xFF5C, qcd), extra});
}

Bytes TilePart(uint16_t tile, size_t dataSize, uint32_t seed, std::optional<uint32_t> psot) {
    const uint32_t length = psot.value_or(uint32_t(12 + 2 + dataSize));
    return Concat({BE16(0xFF90), BE16(10), BE16(tile), BE32(length), {0, 1},  // tile-part 0 of 1
                   BE16(0xFF93), FillerBytes(dataSize, seed)});
}

Bytes HeadBoxes() {
    return Concat({BE32(12), Str("jP  "), {0x0D, 0x0A, 0x87, 0x0A},
                   BE32(20), Str("ftypjp2 "), BE32(0), Str("jp2 "),
                   BE32(30), Str("jp2h"), BE32(22), Str("ihdr"), BE32(64), BE32(64), BE16(1), {7, 7, 0, 0}});
}

Bytes OpenJP2(const Bytes& codestream, bool longLength) {
    const Bytes box = longLength ? Concat({BE32(1), Str("jp2c"), BE32(0), BE32(0)}) : Concat({BE32(0), Str("jp2c")});
    return Concat({HeadBoxes(), box, codestream});
}

Bytes SizedJP2(const Bytes& codestream) {
    return Concat({HeadBoxes(), BE32(uint32_t(8 + codestream.size())), Str("jp2c"), codestream});
}

namespace {


void Put32BE(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A placeable Windows metafile: key, bounds, then a METAHEADER whose records
// are SetMapMode and the end record (whose word count is `endWords`).
Bytes PlaceableWMF(uint32_t endWords = 3) {
    const Bytes records = Concat({LE32(4), LE16(0x0103), LE16(8), LE32(endWords), LE16(0x0000)});
    const uint32_t sizeWords = uint32_t((18 + records.size()) / 2);
    return Concat({{0xD7, 0xCD, 0xC6, 0x9A}, Bytes(18, 0x01), LE16(1), LE16(9), LE16(0x0300), LE32(sizeWords), LE16(1),
                   LE32(4), LE16(0), records});
}

// An enhanced metafile of `size` bytes whose header records `declared`.
Bytes EMF(uint32_t size, uint32_t declared) {
    Bytes emf = Concat({LE32(1), LE32(108)});
    emf.resize(40, 0x03);
    Append(emf, Str(" EMF"));
    Append(emf, {0, 0, 1, 0});
    Append(emf, LE32(declared));
    emf.resize(size, 0x04);
    return emf;
}

// A CR2: IFD 0 at 16 with one strip, and the JPEG thumbnail (tags 513 and 514)
// as the file's last bytes, beyond the strip.
Bytes MakeCR2() {
    const std::vector<Entry> entries = {{256, 3, 1, 16}, {257, 3, 1, 16}, {513, 4, 1, 4800}, {514, 4, 1, 333}};
    Bytes cr2 = HandTIFF(entries, 4000, 700, 5133, {}, 16);
    cr2[8] = 'C', cr2[9] = 'R', cr2[10] = 2;
    return cr2;
}

// A Fuji RAF: its header's JPEG preview, CFA header and CFA data blocks, the
// last ending the file.
Bytes MakeRAF(uint32_t cfaLength = 700) {
    Bytes raf = Str("FUJIFILMCCD-RAW 0201FF383501");
    raf.resize(600 + cfaLength, 0x30);
    for (auto [at, value] : {std::pair<size_t, uint32_t>{84, 148}, {88, 300}, {92, 450}, {96, 100}, {100, 600}, {104, cfaLength}})
        Put32BE(raf, at, value);
    return raf;
}

}  // namespace

Bytes MakeMRW(uint8_t storage) {
    Bytes mrw = {0, 'M', 'R', 'M', 0, 0, 0, 100, 0, 'P', 'R', 'D'};
    mrw.resize(24, 0);
    Append(mrw, {0x01, 0xF4, 0x02, 0x58});  // height 500, width 600
    mrw.resize(32, 0);
    Append(mrw, {12, 16, storage});
    mrw.resize(108 + 500 * 600 * (storage == 'R' ? 12 : 16) / 8, 0x20);
    return mrw;
}

Bytes MakeCRW(bool pointerIntact) {
    const uint32_t dirOffset = 1'000'100, entries = 3;
    const uint32_t total = dirOffset + 28 + 10 * entries + 4;
    Bytes crw(total, 0x41);
    crw[0] = 'I', crw[1] = 'I';
    std::copy_n("HEAPCCDR", 8, crw.begin() + 6);
    crw[26 + dirOffset] = uint8_t(entries);
    crw[26 + dirOffset + 1] = 0;
    for (int i = 0; i < 4; ++i) crw[total - 4 + size_t(i)] = uint8_t((pointerIntact ? dirOffset : 7) >> (8 * i));
    return crw;
}

Bytes Zlib(const Bytes& data, int level) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), level);
    out.resize(size);
    return out;
}

Bytes StoredZip(const std::string& name, const Bytes& data) {
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    const Bytes common = Concat({LE16(20), LE16(0), LE16(0), LE16(0), LE16(0x21), LE32(crc), LE32(uint32_t(data.size())),
                                 LE32(uint32_t(data.size())), LE16(uint16_t(name.size())), LE16(0)});
    const Bytes local = Concat({Str("PK\x03\x04"), common, Str(name), data});
    const Bytes central = Concat({Str("PK\x01\x02"), LE16(20), common, LE16(0), LE16(0), LE16(0), LE32(0), LE32(0),
                                  Str(name)});
    const Bytes end = Concat({Str("PK\x05\x06"), LE16(0), LE16(0), LE16(1), LE16(1), LE32(uint32_t(central.size())),
                              LE32(uint32_t(local.size())), LE16(0)});
    return Concat({local, central, end});
}


namespace {

// A PDF of numbered objects (object 1 is the catalog), with its
// cross-reference as a table or as an uncompressed stream.
Bytes BuildPDF(const std::vector<Bytes>& objects, bool xrefStream) {
    Bytes out = Str("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        Append(out, Str(std::to_string(i + 1) + " 0 obj\n"));
        Append(out, objects[i]);
        Append(out, Str("\nendobj\n"));
    }
    const size_t xref = out.size();
    if (!xrefStream) {
        char line[32];
        Append(out, Str("xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n"));
        for (size_t o : offsets) {
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            Append(out, Str(line));
        }
        Append(out, Str("trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n"));
    } else {
        // Entries of 1 + 4 + 2 bytes: type, offset, generation.
        Bytes entries = {0, 0, 0, 0, 0, 0xFF, 0xFF};
        offsets.push_back(xref);
        for (size_t o : offsets) Append(entries, Concat({{1}, BE32(uint32_t(o)), {0, 0}}));
        Append(out, Str(std::to_string(objects.size() + 1) + " 0 obj\n<< /Type /XRef /Size " +
                        std::to_string(objects.size() + 2) + " /W [1 4 2] /Root 1 0 R /Length " +
                        std::to_string(entries.size()) + " >>\nstream\n"));
        Append(out, entries);
        Append(out, Str("\nendstream\nendobj\n"));
    }
    Append(out, Str("startxref\n" + std::to_string(xref) + "\n%%EOF\n"));
    return out;
}

std::string PDFString(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

}  // namespace

Bytes MakePDF(const std::vector<std::string>& pages, bool xrefStream, const Bytes& jpeg) {
    // 1 catalog, 2 page tree, 3 font, 4 image (when given), then a page and
    // its contents per text.
    const size_t first = jpeg.empty() ? 4 : 5;
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first + 2 * i) + " 0 R ";
    std::vector<Bytes> objects = {
        Str("<< /Type /Catalog /Pages 2 0 R >>"),
        Str("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>"),
        Str("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"),
    };
    if (!jpeg.empty())
        objects.push_back(Concat({Str("<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                                      "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                                      std::to_string(jpeg.size()) + " >>\nstream\n"),
                                  jpeg, Str("\nendstream")}));
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string image = jpeg.empty() || i > 0 ? "" : " /XObject << /Im1 4 0 R >>";
        objects.push_back(Str("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents " +
                              std::to_string(first + 2 * i + 1) + " 0 R /Resources << /Font << /F1 3 0 R >>" + image +
                              " >> >>"));
        std::string content;
        size_t line = 0, at = 0;
        for (;;) {
            const size_t nl = pages[i].find('\n', at);
            content += "BT /F1 12 Tf 20 " + std::to_string(170 - 16 * line++) + " Td " +
                       PDFString(pages[i].substr(at, nl - at)) + " Tj ET\n";
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        if (!jpeg.empty() && i == 0) content += "q 100 0 0 100 250 50 cm /Im1 Do Q\n";
        objects.push_back(Str("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"));
    }
    return BuildPDF(objects, xrefStream);
}

Bytes WithIncrementalUpdate(const Bytes& pdf) {
    const std::string text(pdf.begin(), pdf.end());
    const size_t sx = text.rfind("startxref\n");
    const size_t size = text.rfind("/Size ");
    if (sx == std::string::npos || size == std::string::npos) return pdf;
    const std::string prev = std::to_string(std::stoul(text.substr(sx + 10)));
    const std::string objects = std::to_string(std::stoul(text.substr(size + 6)));
    Bytes out = pdf;
    const size_t catalog = out.size();
    Append(out, Str("1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>\nendobj\n"));
    const size_t xref = out.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", catalog);
    Append(out, Str("xref\n0 1\n0000000000 65535 f \n1 1\n" + std::string(entry) + "trailer\n<< /Size " + objects +
                    " /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"));
    return out;
}

namespace {

// A mail whose one attachment is `data` in base64, 76 characters a line.
Bytes MailWithAttachment(const std::string& name, const Bytes& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? data[i + k] : 0);
        for (size_t k = 0; k < 4; ++k) flat.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    std::string mail = "From: a@example.com\r\nSubject: a picture\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                       "--b\r\nContent-Type: image/jpeg; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (size_t i = 0; i < flat.size(); i += 76) mail += flat.substr(i, 76) + "\r\n";
    mail += "\r\n--b--\r\n";
    return Str(mail);
}

Bytes Damaged(Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

}  // namespace

// Sound files: a WAVE, an MP3 of 30 frames, an AIFF and an AU, each with a
// broken copy that is no find.
template <typename Add>
void AddSoundSamples(Add& add) {
    Bytes pcm(300);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(128 + (i * 37) % 60);
    const Bytes wav = Concat({Str("RIFF"), LE32(uint32_t(36 + pcm.size())), Str("WAVEfmt "), LE32(16), LE16(1), LE16(1),
                              LE32(8000), LE32(8000), LE16(1), LE16(8), Str("data"), LE32(uint32_t(pcm.size())), pcm});
    Bytes wavTooLong = wav;
    wavTooLong[7] = 0x7F;  // a size past any buffer
    add("WAVE", "wav", wav, wavTooLong);
    // MPEG-1 layer III frames of 417 bytes; broken: too few frames to count.
    auto frames = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) Append(b, Concat({{0xFF, 0xFB, 0x90, 0x00}, FillerBytes(413, uint32_t(i))}));
        return b;
    };
    add("MP3", "mp3", frames(30), frames(10));
    // An ID3v2 tag with a title before the frames; broken: too few frames after it.
    const Bytes tag = Concat({Str("ID3"), {3, 0, 0, 0, 0, 0, 24}, Str("TIT2"), BE32(6), {0, 0, 0}, Str("Title"),
                              Bytes(8, 0)});
    add("MP3 with an ID3v2 tag", "mp3", Concat({tag, frames(30)}), Concat({tag, frames(10)}));
    Bytes aiff = Concat({Str("FORM"), BE32(uint32_t(4 + 26 + 16 + pcm.size())), Str("AIFFCOMM"), BE32(18), BE16(1),
                         BE32(uint32_t(pcm.size())), BE16(8), {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0},
                         Str("SSND"), BE32(uint32_t(8 + pcm.size())), BE32(0), BE32(0), pcm});
    Bytes aifc = aiff;
    aifc[11] = 'C';  // compressed AIFF is not looked for
    add("AIFF", "aiff", aiff, aifc);
    const Bytes au = Concat({Str(".snd"), BE32(24), BE32(uint32_t(pcm.size())), BE32(2), BE32(8000), BE32(1), pcm});
    Bytes auInHeader = au;
    auInHeader[7] = 8;  // data inside the header
    add("AU", "au", au, auInHeader);
    // A Core Audio file: header, description and data chunks. Broken: a file
    // version it cannot have.
    auto be64 = [](uint64_t v) { return Concat({BE32(uint32_t(v >> 32)), BE32(uint32_t(v))}); };
    const Bytes caf = Concat({Str("caff"), {0, 1, 0, 0}, Str("desc"), be64(32), {0x40, 0xBF, 0x40, 0, 0, 0, 0, 0},
                              Str("lpcm"), BE32(0), BE32(1), BE32(1), BE32(1), BE32(8), Str("data"),
                              be64(4 + pcm.size()), BE32(0), pcm});
    Bytes cafVersion10 = caf;
    cafVersion10[5] = 10;
    add("CAF", "aiff", caf, cafVersion10, "caf");
}

std::vector<FormatSample> FormatSamples() {
    std::vector<FormatSample> samples;
    auto add = [&](std::string name, std::string row, Bytes file, Bytes broken, std::string savedAs = "",
                   bool rawFlag = false) {
        FormatSample s;
        s.name = std::move(name);
        s.row = std::move(row);
        s.rawFlag = rawFlag;
        s.find = file;
        s.file = std::move(file);
        s.broken = std::move(broken);
        s.savedAs = savedAs.empty() ? s.row : std::move(savedAs);
        samples.push_back(std::move(s));
    };
    const Bytes jpeg = MakeJPEG(64, 48, false, 5);
    add("JPEG", "jpg", jpeg, Head(MakeJPEG(64, 48, false, 6), 600));
    const Bytes png = PatternPNG(40, 30, 1);
    add("PNG", "png", png, Head(PatternPNG(40, 30, 2), 120));
    add("GIF", "gif", MakeGIF(), Damaged(MakeGIF(), 19, 0x99));  // an unknown block where the comment starts
    add("BMP", "bmp", MakeBMP(10, 10), Head(MakeBMP(10, 10), 20));  // cut inside its header
    // A version 2 PICT whose size word is 0, with packed rows; broken by a
    // colour table too large for indexed pixels.
    PictWriter pict;
    pict.op(0x0001).region().op(0x001E);
    pict.op(0x0098).word(0x8000 | 16).rect(0, 0, 3, 30).pixMapRest(0, 4).colourTable(2)
        .rect(0, 0, 3, 30).rect(0, 0, 3, 30).word(0).countedRows(3, false, 9);
    const Bytes picture = pict.end();
    PictWriter damaged;
    damaged.op(0x0098).word(0x8000 | 16).rect(0, 0, 3, 30).pixMapRest(0, 4).bytes(BE32(0)).word(0).word(0x7000);
    add("PICT with size word 0", "pct", picture, damaged.end());
    samples.back().find = Concat({Bytes(512, 0), picture});
    add("WMF", "wmf", PlaceableWMF(), PlaceableWMF(1));  // an end record too short to be one
    add("EMF", "wmf", EMF(120, 120), EMF(120, 0x0FFFFFFF), "emf");
    add("EPS", "eps", Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath\n%%Trailer\n%%EOF\n"),
        Concat({Str("%!PS-Adobe-3.0 EPSF-3.0\n%%BeginBinary: 5000\n"), Bytes(64, 0x80)}));  // a binary section that never ends
    // A JPEG 2000 file without end marker, its codestream box open: it ends
    // after its last tile-part. Broken: cut inside its header box.
    const Bytes jp2 = OpenJP2(MainHeader(Concat({TilePart(0, 40, 1), TilePart(0, 30, 2)})));
    add("JPEG 2000 without end marker", "jp2", jp2, Head(jp2, 40));
    const Bytes tiff = MakeTIFF(false, 40, 30);
    add("TIFF", "tiff", tiff, Head(tiff, tiff.size() / 2));  // its IFD, written last, is lost
    add("CR2 with a thumbnail at its end", "tiff", MakeCR2(), Damaged(MakeCR2(), 16, 0), "cr2", true);  // no IFD entries
    add("RAF", "raw", MakeRAF(), MakeRAF(0x0FFFFFFF), "raf");  // CFA data past any buffer
    add("MRW", "raw", MakeMRW(), MakeMRW('X'), "mrw");           // an unknown storage kind
    add("CRW", "raw", MakeCRW(), MakeCRW(false), "crw");         // a pointer to no directory
    // A zlib stream: its find is what it holds. Broken: cut in half.
    const Bytes bitmap = MakeBMP(20, 20);
    add("zlib stream of a bitmap", "flate", Zlib(bitmap), Head(Zlib(bitmap), Zlib(bitmap).size() / 2), "bmp");
    samples.back().find = bitmap;
    // A zip of a picture. Broken: cut before its central directory, inside its entry.
    const Bytes zip = StoredZip("pictures/p.png", PatternPNG(20, 20, 3));
    add("zip", "zip", zip, Head(zip, 60));
    samples.back().holds = PatternPNG(20, 20, 3);
    AddMovieSamples(samples);
    // A PDF with a classic cross-reference table; broken: its last entry
    // points where no object is.
    const Bytes pdf = MakePDF({"A sample page"});
    Bytes badEntry = MakePDF({"Another page"});
    {
        const std::string t(badEntry.begin(), badEntry.end());
        const size_t last = t.rfind(" 00000 n \ntrailer");
        char offset[16];
        std::snprintf(offset, sizeof offset, "%010zu", t.find("\nxref\n") + 6);  // inside the table itself
        std::memcpy(badEntry.data() + last - 10, offset, 10);
    }
    add("PDF", "pdf", pdf, badEntry);
    // A text file: saved as it is, under its own name.
    add("plain text", "ascii",
        Str("A short note in plain English, saved as it stands because every byte of it is text.\n"), {}, "txt");
    samples.back().wholeBuffer = true;
    AddSoundSamples(add);
    // Web and mail documents. A mail's attachment is found as what it
    // decodes to; broken: an attachment cut too short to count.
    const Bytes attached = MakeJPEG(40, 30, false, 7);
    add("mail with a JPEG attachment", "base64", MailWithAttachment("photo.jpg", attached),
        MailWithAttachment("cut.jpg", Head(MakeJPEG(40, 30, false, 8), 90)), "jpg");
    samples.back().find = attached;
    const std::string page = "<!DOCTYPE html>\n<html><head><title>A page</title></head>\n<body><p>Some text.</p>"
                             "<img src=\"a.png\"></body></html>\n";
    add("HTML page", "html", Str(page), Str("<!DOCTYPE html>\n<html><head><title>Never closed</title></head><body>"));
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}{\\pict\\pngblip 89504e470d0a1a0a}"
                            "\\f0\\fs24 Braces \\{ and \\} in text.\\par}";
    add("RTF document", "rtf", Str(rtf), Str("{\\rtf1\\ansi caf\xE9 {\\b never} ends"));  // eight-bit text is no RTF
    return samples;
}

std::vector<Report> RunRow(const std::string& row, const Bytes& data, bool rawFlag, const std::string& path) {
    RecordingProgress progress;
    Quarner quarner(progress);
    const FormatRow* format = FindFormat(row);
    if (!format || format->passes.empty()) return {};
    RowCall how{.path = path};
    if (rawFlag) how.types = {"raw"};
    RunPasses(*format, progress, quarner, data, how);
    return progress.reports;
}

}  // namespace siltra::test
