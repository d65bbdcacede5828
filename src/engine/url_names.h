// Names recovered for inputs from the web addresses they came from: an
// address near the start or end of a cache entry, a companion metadata file,
// and the file name an address suggests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

std::optional<std::string> URLFromHeader(ByteView data);
std::optional<std::string> URLFromTail(ByteView data);
std::optional<std::string> SuggestFileNameFromURL(const std::string& address);
std::optional<std::string> LookForURLFor(const std::string& path);
// A page that links every address of a job's list.
std::string URLListToHTML(const std::vector<std::string>& addresses);

}  // namespace siltra
