// Movies and Flash: QuickTime and ISO base-media files (and the images built
// like them), MPEG, AVI, Flash video and movies, Windows Media; and the
// in-memory playability probe they share.
#pragma once

#include <string_view>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

int quarneMOV(ExtractorCall& c);
// One MPEG stream per buffer: returns 1 when it reported one.
int quarneMPEG(ExtractorCall& c);
int quarneAVI(ExtractorCall& c);
int quarneFLV(ExtractorCall& c);
int quarneSWF(ExtractorCall& c);
int quarneWMV(ExtractorCall& c);

// The number of streams libavformat finds in `movie`, read from memory;
// only the demuxers named in `formatWhitelist` (comma-separated) may open it.
// 0 when it does not open.
int MovieStreamCount(ByteView movie, const char* formatWhitelist);

// The QuickTime family's demuxer names.
inline constexpr const char* kQuickTimeFormats = "mov,mp4,m4a,3gp,3g2,mj2";

// Whether a movie found at the start of an input named `path` plays: only a
// "mov" input is probed (its found bytes, in memory); others always pass.
bool IsPlayableMovie(ByteView movie, std::string_view path);

}  // namespace siltra
