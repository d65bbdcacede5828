// A small writer of Word documents (Office Open XML) for text we salvaged:
// a zip with the three parts a word processor needs and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace siltra {

// The document holding `utf8Text`, one paragraph per line; tabs are kept,
// other control characters and invalid UTF-8 sequences become U+FFFD so the
// XML stays well formed. None when the text is too large for a zip without
// 64-bit extensions.
std::optional<std::string> MakeDocx(std::string_view utf8Text);

}  // namespace siltra
