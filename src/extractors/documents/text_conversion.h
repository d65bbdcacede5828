// Word documents (binary and XML), OpenDocument text and RTF converted to
// plain text, RTF, HTML or a Word document. Word XML and OpenDocument text
// are read here, in memory; binary Word and RTF go through antiword and
// catdoc, and conversions to RTF, HTML or Word through LibreOffice. Each
// program runs as a child process of its own with a deadline, in a fresh
// temporary folder that goes with the conversion.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

// The call's input file (`originally`) converted to `format` ("txt", "rtf",
// "html" or "docx") and saved under the input's name; text is saved in
// `encoding` (an encoding name of the preferences) when that keeps every
// character, else as UTF-8. 1 when something was saved. The call's buffer,
// when it has one, must be the whole file: a piece of a file read in parts
// is not converted.
int quarneWithTextUtil(ExtractorCall& c, std::string_view format, std::string_view encoding);

// An HTML page (a web archive's main page, UTF-8) converted and saved as
// `quarneWithTextUtil` converts a document.
int ConvertHTMLPage(ExtractorCall& c, std::string_view html, std::string_view format, std::string_view encoding);
// A web archive's main page as UTF-8 HTML (read in the encoding the archive
// names); none when the bytes are no web archive.
std::optional<std::string> WebArchivePage(ByteView archive);

// The text of the Word XML or OpenDocument text document `package` (a zip),
// one paragraph a line; none when it holds neither main part or that part
// cannot be read. Unpacked in memory within the call's budget.
std::optional<std::string> PackagedDocumentText(ExtractorCall& c, ByteView package);
// The text of a Word XML main part ("word/document.xml") and of an
// OpenDocument content part ("content.xml"); none when it is no such XML.
// A part with a document type declaration is none: neither format has one.
std::optional<std::string> WordXMLText(const ExtractorCall& c, ByteView xml);
std::optional<std::string> OpenDocumentXMLText(const ExtractorCall& c, ByteView xml);
// The text an HTML page shows, one block a line.
std::string HTMLText(ByteView html);

// How long one conversion may run: SILTRA_CONVERSION_TIMEOUT seconds when
// that is set to a positive number, else limits::kConversionTimeoutSeconds.
std::chrono::milliseconds ConversionTimeout();

}  // namespace siltra
