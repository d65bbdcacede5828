// Helpers of the PDF text extractor, shared with its tests.
#pragma once

#include <string>
#include <vector>

namespace siltra {

// An RTF document of UTF-8 texts, one after another: line feeds become
// paragraph ends, \ { } are escaped and other characters written as \uN?.
std::string RTFFromPages(const std::vector<std::string>& texts);
// UTF-8 text in the encoding a preference names ("NSUTF8StringEncoding",
// "NSISOLatin1StringEncoding" ...); characters it lacks become '?'.
std::string EncodeText(const std::string& utf8, const std::string& encodingName);

}  // namespace siltra
