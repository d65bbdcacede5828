/*
 * Builds a minimal Word document in memory from plain text. MakeDocx pairs two fixed package parts
 * with the body that DocumentXML writes, and Zip packs all three into one archive. Zip deflates
 * each part, writes its local header and data, and collects a central directory entry for it; the
 * directory and the end record follow the last part. A failed deflate or a 32-bit size overflow in
 * any part makes the whole result empty.
 */
#include "extractors/documents/docx_writer.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/text_encoding.h"

namespace siltra {
namespace {

// Declares the content type of every part by extension, and gives the main document its own type
// through an override; readers expect this part at the package root.
constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// Relationship rId1 marks word/document.xml as the main document, which is how a reader finds the
// body.
constexpr std::string_view kPackageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

// U+FFFD as UTF-8 bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i` that XML 1.0 allows (not
// U+FFFE or U+FFFF), or 0.
size_t ValidSequence(std::string_view s, size_t i) {
    const auto c = UTF8CharAt(s, i);
    // For example, the bytes EF BF BE decode to U+FFFE, so this returns 0 and the caller writes
    // one replacement per byte.
    return c && c->value != 0xFFFE && c->value != 0xFFFF ? c->length : 0;
}

std::string DocumentXML(std::string_view text) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    // Room for the text plus about one eighth for escapes and run tags.
    xml.reserve(xml.size() + text.size() + text.size() / 8 + 64);
    // A tab or a paragraph break cannot sit inside w:t, so any open run is closed before either is
    // written.
    bool runOpen = false;
    auto openRun = [&] {
        if (!runOpen) xml += "<w:r><w:t xml:space=\"preserve\">";
        runOpen = true;
    };
    auto closeRun = [&] {
        if (runOpen) xml += "</w:t></w:r>";
        runOpen = false;
    };
    xml += "<w:p>";
    // For example, "a\r\nb" gives two paragraphs, each with one run holding "a" and "b".
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            closeRun();
            xml += "</w:p><w:p>";
            // CRLF counts as one break, while a lone CR or LF counts as one each; "\n\n" leaves an
            // empty paragraph between.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '\t') {
            closeRun();
            xml += "<w:r><w:tab/></w:r>";
            ++i;
            continue;
        }
        openRun();
        // The unsigned cast keeps bytes of 0x80 and above out of this branch. They go on to the
        // UTF-8 check.
        if (static_cast<uint8_t>(c) < 0x20) {
            xml += kReplacement;
            ++i;
        } else if (c == '&') {
            xml += "&amp;", ++i;
        } else if (c == '<') {
            xml += "&lt;", ++i;
        } else if (c == '>') {
            xml += "&gt;", ++i;
        } else if (const size_t n = ValidSequence(text, i); n != 0) {
            xml.append(text.substr(i, n));
            i += n;
        } else {
            xml += kReplacement;
            ++i;
        }
    }
    // The last paragraph is always closed, so empty text still gives one empty paragraph.
    closeRun();
    xml += "</w:p><w:sectPr/></w:body></w:document>";
    return xml;
}

// Zip fields are little-endian.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// Raw deflate of `data`; none when it does not fit zip's 32-bit sizes.
std::optional<std::string> Deflate(std::string_view data) {
    // The check comes before the size is narrowed to zlib's uInt.
    if (data.size() > UINT32_MAX) return std::nullopt;
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or checksum, as zip method 8 stores
    // it.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    // deflateBound sizes the buffer so that one Z_FINISH call can finish; anything short of
    // Z_STREAM_END is treated as failure.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() > UINT32_MAX) return std::nullopt;
    return out;
}

// The name is only a view, so its characters must outlive the Zip call; MakeDocx passes literals.
struct Member {
    std::string_view name;
    std::string content;
};

// A zip of deflated members with a fixed date (1 January 1980), so the same
// text always gives the same bytes.
std::optional<std::string> Zip(const std::vector<Member>& members) {
    std::string out, central;
    for (const Member& m : members) {
        const std::optional<std::string> packed = Deflate(m.content);
        // The check leaves at least 1024 bytes below UINT32_MAX after this member's data, so
        // 32-bit offsets stay valid.
        if (!packed || out.size() > UINT32_MAX - packed->size() - 1024) return std::nullopt;
        // The CRC covers the uncompressed content and starts from zlib's initial value.
        const uint32_t crc = static_cast<uint32_t>(
            crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(m.content.data()), m.content.size()));
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // These fields come in the same order in a local header and in a central entry, after each
        // record's leading fields.
        auto common = [&](std::string& to) {
            Put16(to, 20);  // version needed: deflate
            Put16(to, 0x0800);  // names are UTF-8
            Put16(to, 8);
            Put16(to, 0);  // time
            // Date (0 << 9) | (1 << 5) | 1, which is year 1980 + 0, month 1, day 1.
            Put16(to, 0x21);  // date: 1980-01-01
            Put32(to, crc);
            Put32(to, static_cast<uint32_t>(packed->size()));
            Put32(to, static_cast<uint32_t>(m.content.size()));
            Put16(to, static_cast<uint16_t>(m.name.size()));
            Put16(to, 0);  // extra field
        };
        Put32(out, 0x04034B50);
        common(out);
        out += m.name;
        out += *packed;

        Put32(central, 0x02014B50);
        Put16(central, 20);  // made by: MS-DOS attributes, version 2.0
        common(central);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central += m.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // End record: both disk numbers are 0, the entry count is given for this disk and in total,
    // then the directory's size and offset, and an empty comment.
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(members.size()));
    Put16(out, static_cast<uint16_t>(members.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

}  // namespace

// Any part that fails to pack leaves the whole result empty.
std::optional<std::string> MakeDocx(std::string_view utf8Text) {
    return Zip({{"[Content_Types].xml", std::string(kContentTypes)},
                {"_rels/.rels", std::string(kPackageRelationships)},
                {"word/document.xml", DocumentXML(utf8Text)}});
}

}  // namespace siltra
