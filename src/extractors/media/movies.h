// Helpers the movie and Flash readers share: a search for several
// signatures at once, and the in-memory playability probe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/byte_view.h"

namespace siltra {

class Quarner;

using BytePair = std::array<uint8_t, 2>;

// The first position p in [from, bound) where one of `pairs` starts (the
// pair's second byte may lie at bound). Quick stop is armed on `cursor` with
// `stopValue` and honoured between chunks, as Quarner::findArmed does.
std::optional<size_t> FindAnyPairArmed(Quarner& q, ByteView v, std::span<const BytePair> pairs, size_t from,
                                       size_t bound, std::atomic<uint64_t>& cursor, uint64_t stopValue);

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
