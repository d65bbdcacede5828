// The movie readers' playability probe: libavformat over bytes in memory.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/diagnostics.h"
#include "engine/sniff.h"
#include "extractors/media/movies.h"

namespace siltra {
namespace {

// The probe's reader: bytes of one view with a position.
struct MemoryReader {
    ByteView bytes;
    size_t position = 0;
};

int ReadPacket(void* opaque, uint8_t* out, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    if (size <= 0) return 0;
    const size_t left = r->bytes.size() - std::min(r->position, r->bytes.size());
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(out, r->bytes.sub(r->position, n).data(), n);
    r->position += n;
    return static_cast<int>(n);
}

// Moves within the view for libavformat: AVSEEK_SIZE reports the total length without moving, and
// any target outside 0..size is refused with -1 and the position kept; for example SEEK_END with
// offset -10 on 100 bytes lands at 90.
int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<int64_t>(r->bytes.size());
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(r->position); break;
        case SEEK_END: base = size; break;
        default: return -1;
    }
    // Refuses a positive offset whose sum with the base would overflow int64.
    if ((offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t to = base + offset;
    if (to < 0 || to > size) return -1;
    r->position = static_cast<size_t>(to);
    return to;
}

}  // namespace

// Counts the streams libavformat finds in the bytes, trying only the demuxers named in the
// whitelist; an empty view, a failed allocation, open or stream-info step all give 0.
int MovieStreamCount(ByteView movie, const char* formatWhitelist) {
    static std::once_flag quiet;
    // Damaged candidates are expected: libavformat's complaints are noise.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (movie.empty()) return 0;
    constexpr int kIOBufferSize = 1 << 15;
    MemoryReader reader{movie, 0};
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!ioBuffer) return 0;
    // Write flag 0 and no write callback: the context only reads, through ReadPacket and
    // SeekPacket over `reader`.
    AVIOContext* io = avio_alloc_context(ioBuffer, kIOBufferSize, 0, &reader, ReadPacket, nullptr, SeekPacket);
    if (!io) {
        av_free(ioBuffer);
        return 0;
    }
    AVFormatContext* fc = avformat_alloc_context();
    int streams = 0;
    if (fc) {
        fc->pb = io;
        // Custom IO marks `io` as the caller's, so avformat_close_input leaves it, and it is freed
        // below on every path.
        fc->flags |= AVFMT_FLAG_CUSTOM_IO;
        fc->format_whitelist = av_strdup(formatWhitelist);
        // On failure avformat_open_input frees the context itself.
        if (avformat_open_input(&fc, nullptr, nullptr, nullptr) == 0) {
            if (avformat_find_stream_info(fc, nullptr) >= 0) streams = static_cast<int>(fc->nb_streams);
            avformat_close_input(&fc);
        }
    }
    // The context may have replaced its buffer: free whichever it holds now.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return streams;
}

// Only a .mov path is probed; any other extension counts as playable, and a .mov needs at least
// one stream.
bool IsPlayableMovie(ByteView movie, std::string_view path) {
    if (LowerExtension(path) != "mov") return true;
    const int streams = MovieStreamCount(movie, kQuickTimeFormats);
    DebugLog("movie probe: " + std::to_string(streams) + " streams in " + std::string(path));
    return streams > 0;
}

}  // namespace siltra
