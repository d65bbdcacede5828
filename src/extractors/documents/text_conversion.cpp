#include "extractors/documents/text_conversion.h"

#include <archive.h>
#include <archive_entry.h>
#include <libxml/HTMLparser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/child_process.h"
#include "engine/file_ops.h"
#include "engine/format_table.h"
#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "engine/sniff.h"
#include "engine/temp_folder.h"
#include "engine/text_encoding.h"
#include "extractors/archives/archives.h"
#include "extractors/text/text_functions.h"

namespace siltra {
namespace {

// Converted output shorter than this is no find.
constexpr size_t kMinConvertedBytes = 5;
// Converted output may grow to the decompression cap of its input, and
// never less than this.
constexpr uint64_t kMinOutputCap = 1ull << 20;
// LibreOffice writes its profile and temporary files too: none may pass this.
constexpr uint64_t kMinOfficeFileSize = 256ull << 20;
// One OpenDocument space element stands for at most this many spaces.
constexpr uint64_t kMaxSpaceRun = 1024;
// How often a wait for the office converter looks for a stop request.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);
constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// ---- text built from markup ----

// Text with paragraphs as lines. Whitespace is kept as it stands, or, for
// markup that folds it, collapsed to single spaces with none at a line's ends.
class TextBuilder {
public:
    explicit TextBuilder(uint64_t maxBytes) : max_(maxBytes) {}

    void literal(std::string_view s) {
        flushSpace();
        append(s);
    }
    void folding(std::string_view s) {
        for (const char ch : s) {
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
                space_ = !text_.empty() && text_.back() != '\n' && text_.back() != '\t';
                continue;
            }
            flushSpace();
            if (!append(std::string_view(&ch, 1))) return;
        }
    }
    void spaces(uint64_t n) {
        space_ = false;
        append(std::string(static_cast<size_t>(std::min(n, kMaxSpaceRun)), ' '));
    }
    void tab() {
        space_ = false;
        append("\t");
    }
    void lineBreak() {
        space_ = false;
        append("\n");
    }
    // Ends the line unless it is empty: blocks inside blocks make no empty lines.
    void endLine() {
        space_ = false;
        if (!text_.empty() && text_.back() != '\n') append("\n");
    }
    bool full() const { return full_; }
    std::string take() { return std::move(text_); }

private:
    void flushSpace() {
        if (space_) append(" ");
        space_ = false;
    }
    bool append(std::string_view s) {
        if (full_ || s.size() > max_ - text_.size()) {
            full_ = true;
            return false;
        }
        text_.append(s);
        return true;
    }

    uint64_t max_;
    std::string text_;
    bool space_ = false;
    bool full_ = false;
};

// Text taken from markup is at most this long: four times the markup (an
// element that stands for spaces is longer than the spaces it may add, up
// to the run limit), plus the run limit.
uint64_t MaxTextBytes(ByteView markup) { return 4 * uint64_t(markup.size()) + kMaxSpaceRun; }

void InitXML() {
    static std::once_flag ready;
    std::call_once(ready, [] { xmlInitParser(); });
}

// Errors in hostile markup are expected; the parser says nothing of them.
void IgnoreXMLError(void*, xmlErrorPtr) {}

struct ReaderCloser {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

std::string_view View(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : ""; }

// Feeds every node of `xml` in document order to `node` (the reader, the
// node type), until it returns false, the markup breaks (what was read
// counts), or a stop is requested. False when the markup cannot be read or
// declares a document type: no document of these formats has one, so its
// entities are never expanded.
template <typename Node>
bool WalkXML(const ExtractorCall& c, ByteView xml, Node&& node) {
    if (xml.empty() || xml.size() > INT32_MAX) return false;
    InitXML();
    // No network, no external or expanded entities, no DTD loading.
    const std::unique_ptr<xmlTextReader, ReaderCloser> reader(
        xmlReaderForMemory(reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) return false;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), IgnoreXMLError, nullptr);
    for (uint64_t read = 1; xmlTextReaderRead(reader.get()) == 1; ++read) {
        if (read % 4096 == 0 && c.stopRequested()) break;
        const int type = xmlTextReaderNodeType(reader.get());
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) return false;
        if (!node(reader.get(), type)) break;
    }
    return true;
}

bool IsTextNode(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

constexpr std::string_view kWordML = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordMLStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view kMarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kODFText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kODFOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// What an open element means for the text below it.
enum class ElementRole : uint8_t { Other, Paragraph, Run, Text, Body, Skipped };

// The elements open above the node being read. An element that is empty
// closes as it opens.
class OpenElements {
public:
    void open(ElementRole p) {
        roles_.push_back(p);
        count(p, 1);
    }
    ElementRole close() {
        if (roles_.empty()) return ElementRole::Other;
        const ElementRole p = roles_.back();
        roles_.pop_back();
        count(p, -1);
        return p;
    }
    bool empty() const { return roles_.empty(); }
    ElementRole innermost() const { return roles_.empty() ? ElementRole::Other : roles_.back(); }
    bool within(ElementRole p) const { return counts_[static_cast<size_t>(p)] > 0; }

private:
    void count(ElementRole p, int by) { counts_[static_cast<size_t>(p)] += by; }
    std::vector<ElementRole> roles_;
    int counts_[6] = {};
};

// ---- inputs ----

enum class DocumentKind { Other, WordBinary, Packaged, RTF, WebArchive };

// By the sniffed type first: a document saved under another name is
// converted as what it is. A ".doc" file counts as Word only when it is a
// compound file (Word 6 and 95 documents sniff as nothing else): the text
// converters pass any other bytes through as text, which would take the
// input from the text salvage.
DocumentKind KindOf(const ExtractorCall& c) {
    const std::string& sniffed = c.sniffed();
    if (sniffed == "doc") return DocumentKind::WordBinary;
    if (sniffed == "docx") return DocumentKind::Packaged;
    if (sniffed == "rtf") return DocumentKind::RTF;
    const std::string& ext = c.inputExtension();
    if (ext == "doc") {
        static constexpr std::initializer_list<uint8_t> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                                         0xA1, 0xB1, 0x1A, 0xE1};
        const MapResult head = c.size() ? MapResult{} : ReadWholeFile(c.originally(), kCompoundFile.size());
        const ByteView bytes = c.size() ? c.view() : head.buffer ? head.buffer->view() : ByteView();
        return bytes.matches(0, kCompoundFile) ? DocumentKind::WordBinary : DocumentKind::Other;
    }
    if (ext == "docx" || ext == "odt") return DocumentKind::Packaged;
    if (ext == "rtf") return DocumentKind::RTF;
    if (ext == "webarchive") return DocumentKind::WebArchive;
    return DocumentKind::Other;
}

bool IsTargetFormat(std::string_view format) {
    return format == "txt" || format == "rtf" || format == "html" || format == "docx";
}

// A buffer of another length than its input file is a piece of a file read
// in parts (or a payload taken out of it): the file is not converted once
// per piece.
bool IsPieceOfInput(const ExtractorCall& c) {
    if (c.size() == 0) return false;
    const std::optional<uint64_t> size = FileSize(c.originally());
    return size && *size != c.size();
}

uint64_t OutputCap(uint64_t inputLength) {
    return std::max(kMinOutputCap, limits::DecompressedOutputCap(inputLength));
}

// The input's path as the programs get it: absolute, so that it never reads
// as an option and does not depend on their working folder.
std::string ProgramPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? "./" + path : absolute.string();
}

// A fresh folder of the private temporary folder for one conversion: the
// programs work in it and write into it, and it goes with everything in it.
class ConversionFolder {
public:
    ConversionFolder() : path_(MakeUniqueTemporaryFolder("conversion-")) {}
    ~ConversionFolder() {
        if (path_) RemoveTree(*path_);
    }
    ConversionFolder(const ConversionFolder&) = delete;
    ConversionFolder& operator=(const ConversionFolder&) = delete;
    explicit operator bool() const { return path_.has_value(); }
    const std::string& path() const { return *path_; }

private:
    std::optional<std::string> path_;
};

// ---- the programs ----

struct Program {
    std::string_view name;
    std::string_view package;  // the Debian package that installs it
};
constexpr Program kAntiword{"antiword", "antiword"};
constexpr Program kCatdoc{"catdoc", "catdoc"};
constexpr Program kLibreOffice{"soffice", "libreoffice-writer-nogui"};

// What one conversion by a program gave.
struct Converted {
    bool ran = false;    // a program was there to run
    std::string bytes;   // its output
    std::string errors;  // what it said on standard error
};

std::string Seconds(std::chrono::milliseconds t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Runs a converter on the call's input with the conversion's deadline. A
// program that is not installed is named once per job; a conversion that
// had to be killed is named with its document.
ChildResult RunConverter(ExtractorCall& c, const Program& program, ChildProcess run, std::string_view format) {
    run.timeout = ConversionTimeout();
    ChildResult r = RunChild(run, c.progress());
    const std::string what =
        "Conversion of " + c.originally() + " to " + std::string(format) + " by " + std::string(program.name);
    switch (r.end) {
    case ChildEnd::Missing:
        if (c.progress().firstInJob("missing converter " + std::string(program.name)))
            c.progress().writeToErrorLog("Document conversions by " + std::string(program.name) +
                                         " are skipped: the program is not installed (package " +
                                         std::string(program.package) + ")\n");
        break;
    case ChildEnd::TimedOut: c.errorLog(what + " was stopped after " + Seconds(run.timeout) + "\n"); break;
    case ChildEnd::OutputTooLong:
        c.errorLog(what + " was stopped: it wrote more than " + std::to_string(run.maxOutput) + " bytes\n");
        break;
    default: break;
    }
    return r;
}

bool HasVisibleText(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

// Plain text of a binary Word document (antiword, or catdoc where antiword
// fails or is missing) or of an RTF document (catdoc).
Converted ProgramText(ExtractorCall& c, DocumentKind kind, const std::string& input, const std::string& folder,
                      uint64_t cap) {
    Converted result;
    // True when no other program is to be tried: this one produced text, or
    // had to be killed (a document that outlasts one deadline gets no second).
    auto run = [&](const Program& program, std::vector<std::string> argv) {
        const ChildProcess process{.argv = std::move(argv), .environment = {"TMPDIR=" + folder},
                                   .workingFolder = folder, .maxOutput = cap, .maxFileSize = cap};
        ChildResult r = RunConverter(c, program, process, "txt");
        if (r.end == ChildEnd::Missing) return false;
        // A stopped job says nothing more of the document.
        result.ran = r.end != ChildEnd::Stopped;
        result.errors = std::move(r.errors);
        result.bytes = r.succeeded() ? std::move(r.output) : std::string();
        return r.end == ChildEnd::TimedOut || r.end == ChildEnd::Stopped || r.end == ChildEnd::OutputTooLong ||
               HasVisibleText(result.bytes);
    };
    if (kind == DocumentKind::WordBinary && run(kAntiword, {"antiword", "-w", "0", "-m", "UTF-8.txt", "--", input}))
        return result;
    if (!c.stopRequested()) run(kCatdoc, {"catdoc", "-d", "utf-8", "--", input});
    return result;
}

// LibreOffice keeps its settings in a profile that two instances cannot
// share: one per process, in the private temporary folder (never the
// user's), used by one conversion at a time. A conversion that had to be
// killed may have left it half written: the next one starts a new one.
struct OfficeProfile {
    std::timed_mutex busy;
    std::optional<std::string> folder;  // made at first use; guarded by `busy`
};
OfficeProfile& Office() {
    static OfficeProfile office;
    return office;
}

// A file address of `path`, every byte but the unreserved ones escaped.
std::string FileURL(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' || b == '-' ||
            b == '.' || b == '_' || b == '~') {
            url.push_back(ch);
        } else {
            url += '%';
            url += kHex[b >> 4];
            url += kHex[b & 15];
        }
    }
    return url;
}

// `input` converted to `format` by LibreOffice, into `folder`; read with
// `importFilter` when one is named.
Converted OfficeConversion(ExtractorCall& c, const std::string& input, std::string_view format,
                           const std::string& folder, uint64_t cap, std::string_view importFilter = {}) {
    Converted result;
    OfficeProfile& office = Office();
    std::unique_lock lock(office.busy, std::defer_lock);
    while (!lock.try_lock_for(kStopPollInterval))
        if (c.stopRequested()) return result;
    if (!office.folder) office.folder = MakeUniqueTemporaryFolder("libreoffice-");
    const std::optional<std::string>& profile = office.folder;
    if (!profile) return result;
    ChildProcess process{.argv = {"soffice", "--headless", "--norestore", "-env:UserInstallation=" + FileURL(*profile)},
                         .environment = {"HOME=" + *profile, "TMPDIR=" + folder},
                         .workingFolder = folder,
                         .maxFileSize = std::max(cap, kMinOfficeFileSize)};
    if (!importFilter.empty()) process.argv.push_back("--infilter=" + std::string(importFilter));
    process.argv.insert(process.argv.end(), {"--convert-to", std::string(format), "--outdir", folder, input});
    ChildResult r = RunConverter(c, kLibreOffice, process, format);
    if (r.end == ChildEnd::Missing) return result;
    if (r.end != ChildEnd::Exited) {
        RemoveTree(*office.folder);
        office.folder.reset();
    }
    result.ran = r.end != ChildEnd::Stopped;
    result.errors = std::move(r.errors);
    if (!r.succeeded()) return result;
    // The output is named after the input; nothing else in the folder has
    // the format's extension (the input, when it lies here, has another).
    const std::string extension = "." + std::string(format);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != extension || !entry.is_regular_file(error) ||
            entry.path().string() == input)
            continue;
        const MapResult read = ReadWholeFile(entry.path().string(), cap + 1);
        if (!read.buffer) break;
        if (read.buffer->size() > cap) {
            c.errorLog("Conversion of " + c.originally() + " to " + std::string(format) +
                       " gave more than " + std::to_string(cap) + " bytes; it is not saved\n");
            break;
        }
        result.bytes = std::string(read.buffer->view().asString());
        break;
    }
    return result;
}

// ---- saving ----

std::string_view WithoutByteOrderMark(std::string_view s) {
    return StartsWith(s, kUTF8ByteOrderMark) ? s.substr(kUTF8ByteOrderMark.size()) : s;
}

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string WellFormedUTF8(std::string_view s) {
    if (IsValidUTF8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) AppendUTF8(out, NextCodePoint(s, at));
    return out;
}

// Saved under the input's name, unnumbered.
std::string SaveName(const ExtractorCall& c) { return DeletingPathExtension(c.originally()); }

// Text saved in `encoding` where that keeps every character, else UTF-8,
// as the text type it sniffs as ("txt" for any other).
int SaveText(ExtractorCall& c, std::string_view utf8, std::string_view encoding) {
    const std::string text = WellFormedUTF8(WithoutByteOrderMark(utf8));
    if (text.size() < kMinConvertedBytes) return 0;
    const EncodedText saved = EncodeForSaving(text, StringEncodingFromEncodingName(encoding));
    const std::string sniffed =
        GuessExtension(ByteView(reinterpret_cast<const uint8_t*>(saved.bytes.data()), saved.bytes.size()));
    c.progress().setQuarneSaveProperties({{"com.apple.TextEncoding", saved.charset}});
    c.emitMade(MakeBuffer(std::string_view(saved.bytes)), IsTextExtension(sniffed) ? sniffed : "txt", SaveName(c), 0);
    return 1;
}

int SaveConverted(ExtractorCall& c, std::string_view bytes, std::string_view format) {
    bytes = WithoutByteOrderMark(bytes);
    if (bytes.size() < kMinConvertedBytes) return 0;
    c.emitMade(MakeBuffer(bytes), format, SaveName(c), 0);
    return 1;
}

// ---- Word XML and OpenDocument packages ----

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The data of the archive's current entry, within the budget; a damaged
// entry gives what was read of it. Null when the budget refuses it or a
// stop is requested.
BufferPtr ReadEntry(archive* a, const ExtractorCall& c, UnpackBudget& budget, std::string_view name) {
    GrowingOutput out(budget.entryCap());
    switch (ReadEntryData(a, out, c)) {
    case EntryRead::OverCap:
        budget.refuse(std::string(name) + " expands to more than the " + std::to_string(out.cap()) + " bytes left");
        return nullptr;
    case EntryRead::Stopped: return nullptr;
    case EntryRead::Whole:
    case EntryRead::Skipped:
    case EntryRead::Fatal: break;  // what was read of a damaged entry still counts
    }
    if (out.size() == 0 || !budget.take(out.size())) return nullptr;
    return out.finish();
}

}  // namespace

std::chrono::milliseconds ConversionTimeout() {
    if (const char* setting = std::getenv("SILTRA_CONVERSION_TIMEOUT")) {
        char* end = nullptr;
        const unsigned long seconds = std::strtoul(setting, &end, 10);
        if (end != setting && *end == '\0' && seconds > 0 && seconds <= 24 * 3600)
            return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(limits::kConversionTimeoutSeconds);
}

std::optional<std::string> WordXMLText(const ExtractorCall& c, ByteView xml) {
    TextBuilder text(MaxTextBytes(xml));
    OpenElements open;
    bool isWord = false;
    const bool read = WalkXML(c, xml, [&](xmlTextReaderPtr r, int type) {
        if (IsTextNode(type)) {
            // Skipped elements hold no Text element: whatever opens below one is skipped.
            if (open.innermost() == ElementRole::Text) text.literal(View(xmlTextReaderConstValue(r)));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (open.close() == ElementRole::Paragraph) text.lineBreak();
        } else if (type == XML_READER_TYPE_ELEMENT) {
            const std::string_view ns = View(xmlTextReaderConstNamespaceUri(r));
            const std::string_view name = View(xmlTextReaderConstLocalName(r));
            const bool word = ns == kWordML || ns == kWordMLStrict;
            if (open.empty()) {
                isWord = word && name == "document";
                if (!isWord) return false;
            }
            ElementRole role = ElementRole::Other;
            if (open.within(ElementRole::Skipped)) {
                role = ElementRole::Skipped;
            } else if (ns == kMarkupCompatibility && name == "Fallback") {
                // The same content again, for readers that lack what the choice before it needs.
                role = ElementRole::Skipped;
            } else if (word) {
                if (name == "p") role = ElementRole::Paragraph;
                else if (name == "r") role = ElementRole::Run;
                else if (name == "t") role = ElementRole::Text;
                else if (open.innermost() == ElementRole::Run) {
                    // Run content that stands for characters (a tab outside a
                    // run is a tab stop of the paragraph's properties).
                    if (name == "tab" || name == "ptab") text.tab();
                    else if (name == "br" || name == "cr") text.lineBreak();
                    else if (name == "noBreakHyphen") text.literal("-");
                }
            }
            if (xmlTextReaderIsEmptyElement(r)) {
                if (role == ElementRole::Paragraph) text.lineBreak();
            } else {
                open.open(role);
            }
        }
        return !text.full();
    });
    if (!read || !isWord) return std::nullopt;
    return text.take();
}

std::optional<std::string> OpenDocumentXMLText(const ExtractorCall& c, ByteView xml) {
    TextBuilder text(MaxTextBytes(xml));
    OpenElements open;
    bool isDocument = false;
    // Paragraph text outside skipped parts of the document's body.
    auto inText = [&] {
        return open.within(ElementRole::Paragraph) && open.within(ElementRole::Body) && !open.within(ElementRole::Skipped);
    };
    const bool read = WalkXML(c, xml, [&](xmlTextReaderPtr r, int type) {
        if (IsTextNode(type)) {
            if (inText()) text.folding(View(xmlTextReaderConstValue(r)));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            const bool counted = inText();
            if (open.close() == ElementRole::Paragraph && counted) text.lineBreak();
        } else if (type == XML_READER_TYPE_ELEMENT) {
            const std::string_view ns = View(xmlTextReaderConstNamespaceUri(r));
            const std::string_view name = View(xmlTextReaderConstLocalName(r));
            if (open.empty()) {
                // The content part, or a whole document in one file.
                isDocument = ns == kODFOffice && (name == "document-content" || name == "document");
                if (!isDocument) return false;
            }
            ElementRole role = ElementRole::Other;
            if (open.within(ElementRole::Skipped)) {
                role = ElementRole::Skipped;
            } else if (ns == kODFOffice) {
                if (name == "body") role = ElementRole::Body;
                // Comments are no text of the document.
                else if (name == "annotation") role = ElementRole::Skipped;
            } else if (ns == kODFText) {
                if (name == "p" || name == "h") {
                    role = ElementRole::Paragraph;
                } else if (name == "tracked-changes") {
                    // Deleted text, kept for the change history.
                    role = ElementRole::Skipped;
                } else if (inText()) {
                    if (name == "s") {
                        uint64_t n = 1;
                        if (xmlChar* count = xmlTextReaderGetAttributeNs(
                                r, reinterpret_cast<const xmlChar*>("c"),
                                reinterpret_cast<const xmlChar*>(kODFText.data()))) {
                            const std::string_view digits = View(count);
                            n = 0;
                            for (const char d : digits) {
                                if (d < '0' || d > '9' || n > kMaxSpaceRun) break;
                                n = n * 10 + static_cast<uint64_t>(d - '0');
                            }
                            xmlFree(count);
                        }
                        text.spaces(n);
                    } else if (name == "tab") {
                        text.tab();
                    } else if (name == "line-break") {
                        text.lineBreak();
                    }
                }
            }
            if (xmlTextReaderIsEmptyElement(r)) {
                if (role == ElementRole::Paragraph && open.within(ElementRole::Body) && !open.within(ElementRole::Skipped))
                    text.lineBreak();
            } else {
                open.open(role);
            }
        }
        return !text.full();
    });
    if (!read || !isDocument) return std::nullopt;
    return text.take();
}

std::optional<std::string> PackagedDocumentText(ExtractorCall& c, ByteView package) {
    if (package.empty()) return std::nullopt;
    const ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) return std::nullopt;
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) return std::nullopt;
    UnpackBudget budget(c, "the document " + c.originally(), package.size());
    while (!c.stopRequested()) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL || !budget.nextEntry()) break;
        if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || !entry || archive_entry_filetype(entry) != AE_IFREG ||
            archive_entry_is_encrypted(entry))
            continue;
        const char* path = archive_entry_pathname(entry);
        const std::string_view name = path ? path : "";
        const bool word = name == "word/document.xml";
        if (!word && name != "content.xml") continue;
        const BufferPtr xml = ReadEntry(a.get(), c, budget, name);
        if (!xml) return std::nullopt;
        return word ? WordXMLText(c, xml->view()) : OpenDocumentXMLText(c, xml->view());
    }
    return std::nullopt;
}

std::string HTMLText(ByteView html) {
    if (html.empty() || html.size() > INT32_MAX) return {};
    InitXML();
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(reinterpret_cast<const char*>(html.data()), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER),
        xmlFreeDoc);
    if (!doc) return {};
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return {};
    // Element names in any letter case.
    auto named = [](const xmlNode* n, std::initializer_list<std::string_view> names) {
        const std::string_view name = View(n->name);
        return std::any_of(names.begin(), names.end(), [&](std::string_view candidate) {
            return std::equal(name.begin(), name.end(), candidate.begin(), candidate.end(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
            });
        });
    };
    TextBuilder text(MaxTextBytes(html));
    int preformatted = 0;
    // Elements whose ends end a line; cells end with a tab.
    auto leave = [&](const xmlNode* n) {
        if (n->type != XML_ELEMENT_NODE) return;
        if (named(n, {"pre"})) --preformatted;
        if (named(n, {"td", "th"})) text.tab();
        else if (named(n, {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote", "dt", "dd",
                           "table", "ul", "ol", "section", "article", "header", "footer"}))
            text.endLine();
    };
    // Depth first without recursion: a page may nest deeper than a stack.
    const xmlNode* n = root;
    while (n && !text.full()) {
        bool descend = false;
        if (n->type == XML_ELEMENT_NODE) {
            if (!named(n, {"head", "script", "style", "noscript", "template"})) {
                if (named(n, {"br"})) text.lineBreak();
                if (named(n, {"pre"})) ++preformatted;
                descend = true;
            }
        } else if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            const std::string_view content = View(n->content);
            if (preformatted > 0) text.literal(content);
            else text.folding(content);
        }
        if (descend && n->children) {
            n = n->children;
            continue;
        }
        if (descend) leave(n);
        while (n != root && !n->next) {
            n = n->parent;
            leave(n);
        }
        n = n == root ? nullptr : n->next;
    }
    return text.take();
}

int quarneWithTextUtil(ExtractorCall& c, std::string_view format, std::string_view encoding) {
    if (!IsTargetFormat(format) || c.stopRequested() || IsPieceOfInput(c)) return 0;
    const DocumentKind kind = KindOf(c);
    // A web archive's main page is converted by ConvertHTMLPage, from the
    // web archive's reader.
    if (kind == DocumentKind::Other || kind == DocumentKind::WebArchive) return 0;

    // Word XML and OpenDocument text are read here.
    if (kind == DocumentKind::Packaged) {
        MapResult mapped;
        ByteView bytes = c.view();
        if (bytes.empty()) {
            mapped = MapFile(c.originally());
            if (!mapped.buffer) return 0;
            bytes = mapped.buffer->view();
        }
        const std::optional<std::string> text = PackagedDocumentText(c, bytes);
        if (format == "txt") return text ? SaveText(c, *text, encoding) : 0;
        // A package without a text document (a spreadsheet, a presentation)
        // is not handed to the office converter.
        if (!text) return 0;
    }

    ConversionFolder folder;
    if (!folder) return 0;
    const std::string input = ProgramPath(c.originally());
    const uint64_t cap = OutputCap(c.size() ? c.size() : FileSize(c.originally()).value_or(0));
    const Converted converted = format == "txt" ? ProgramText(c, kind, input, folder.path(), cap)
                                                : OfficeConversion(c, input, format, folder.path(), cap);
    if (!converted.ran) return 0;
    const int saved =
        format == "txt" ? SaveText(c, converted.bytes, encoding) : SaveConverted(c, converted.bytes, format);
    if (c.inputExtension() == "doc") {
        std::string_view said = converted.errors;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
        if (!saved && !said.empty())
            c.errorLog("Could not read as Word Document:" + c.originally() + "\n" + std::string(said) + "\n");
        if (converted.bytes.empty()) c.errorLog("Could not extract text from Word Document:" + c.originally() + "\n");
    }
    return saved;
}

int ConvertHTMLPage(ExtractorCall& c, std::string_view html, std::string_view format, std::string_view encoding) {
    if (!IsTargetFormat(format) || c.stopRequested()) return 0;
    const ByteView page(reinterpret_cast<const uint8_t*>(html.data()), html.size());
    if (format == "txt") return SaveText(c, HTMLText(page), encoding);
    if (format == "html") return SaveConverted(c, html, "html");
    // The office converter reads the page from a file of the conversion's
    // own folder; the mark tells it the page is UTF-8.
    ConversionFolder folder;
    if (!folder) return 0;
    const std::string input = folder.path() + "/page.html";
    std::string marked(kUTF8ByteOrderMark);
    marked.append(html);
    std::string error;
    if (!WriteFileAtomically(input, ByteView(reinterpret_cast<const uint8_t*>(marked.data()), marked.size()), &error))
        return 0;
    // Read as a text document: a web page has no export to the other formats.
    const Converted converted =
        OfficeConversion(c, input, format, folder.path(), OutputCap(html.size()), "HTML (StarWriter)");
    return SaveConverted(c, converted.bytes, format);
}

std::optional<std::string> WebArchivePage(ByteView archive) {
    const auto list = PropertyList::parse(archive);
    if (!list) return std::nullopt;
    const PlistNode main = list->root()["WebMainResource"];
    const auto data = main["WebResourceData"].data();
    if (!data || data->empty()) return std::nullopt;
    // The page keeps the encoding the browser read it in; UTF-8 when unnamed.
    const std::string_view encodingName = main["WebResourceTextEncodingName"].string().value_or("");
    const uint32_t encoding = StringEncodingFromEncodingName(encodingName);
    if (auto utf8 = DecodeToUTF8(data->asString(), encoding)) return utf8;
    return UTF8FromLatin1(*data);
}

// ---- rows ----

namespace {

// A web archive's main page, converted as the documents are.
int WebArchiveConversion(ExtractorCall& c, const std::string& page, std::string_view format,
                         std::string_view encoding) {
    return page.empty() ? 0 : ConvertHTMLPage(c, page, format, encoding);
}

// Documents the text converter reads: their text first; styled copies when
// text was found, or when text is not searched. Only a conversion that
// saved something takes the input's text out of the text rows' hands.
void DocumentInput(ExtractorCall& c, WholeInputState& state) {
    const ExtractorSettings& s = c.settings();
    const std::string& encoding = s.preferredTextEncoding;
    int saved = 0;
    const bool text = s.searches("ascii");
    if (c.inputExtension() == "webarchive") {
        const std::string page = WebArchivePage(c.view()).value_or("");
        if (text) saved = WebArchiveConversion(c, page, "txt", encoding);
        if (saved != 0 || !text) {
            if (s.searches("rtf")) saved += WebArchiveConversion(c, page, "rtf", encoding);
            if (s.searches("html")) saved += WebArchiveConversion(c, page, "html", encoding);
        }
        if (saved != 0) state.textHandled = true;
        return;
    }
    if (text) saved = quarneWithTextUtil(c, "txt", encoding);
    if (saved != 0 || !text) {
        if (s.searches("rtf")) saved += quarneWithTextUtil(c, "rtf", encoding);
        if (s.searches("html")) saved += quarneWithTextUtil(c, "html", encoding);
    }
    if (saved != 0) state.textHandled = true;
}

}  // namespace

FormatRow WordDocumentFormat() {
    return {.type = "doc",
            .inputReaders = {{.step = 6, .inputExtensions = {"doc", "docx", "webarchive", "rtf", "odt"},
                              .sniffedAs = {"doc", "docx", "rtf"}, .whenSearching = {"ascii", "rtf", "html"},
                              .read = DocumentInput}}};
}

}  // namespace siltra
