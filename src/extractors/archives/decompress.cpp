/*
 * Decodes one zlib, gzip, raw deflate or bzip2 stream from an offset of a buffer into a capped
 * GrowingOutput, and offers cheap header checks that reject chance matches before a decoder is set
 * up. InflateAt and DecompressBZ2At run the same loop: refill input in pieces of at most kMaxFeed,
 * decode into a 64 KiB chunk, append it, and stop on stream end, error, stall, cap or a polled
 * stop. Finish packs the status and byte counts. Inflate and DecompressBZ2 wrap them with a cap
 * taken from the buffer's length and keep only complete, non-empty results.
 */
#include "extractors/archives/decompress.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "engine/growing_output.h"
#include "engine/limits.h"

namespace siltra {
namespace {

// Each decode step writes at most this many bytes into a stack array before they are appended to
// the output.
constexpr size_t kChunk = 65536;
// zlib and libbz2 count input in 32-bit words: feed at most this at a time.
constexpr size_t kMaxFeed = 1u << 30;

// Only Complete and Truncated call out.finish(), so for every other status data stays null and
// partial output is dropped.
Decompressed Finish(DecompressStatus status, GrowingOutput& out, uint64_t consumed, uint64_t produced) {
    Decompressed d;
    d.status = status;
    d.consumed = consumed;
    d.produced = produced;
    if (status == DecompressStatus::Complete || status == DecompressStatus::Truncated) d.data = out.finish();
    return d;
}

}  // namespace

// The block type is bits 1-2 of the first byte, after the final-block bit. Example: 0x63 gives
// (0x63 >> 1) & 3 = 1, fixed codes, accepted.
bool PlausibleDeflateStart(ByteView v, size_t at) {
    const auto b0 = v.u8(at);
    if (!b0) return false;
    switch ((*b0 >> 1) & 3) {
    case 0: {  // stored: the length and its complement follow the byte boundary
        const auto len = v.u16le(at + 1), nlen = v.u16le(at + 3);
        return len && nlen && static_cast<uint16_t>(~*len) == *nlen;
    }
    case 1: return true;  // fixed codes
    // HLIT counts from 257 and HDIST from 1, so 29 is the largest legal value of each 5-bit field.
    case 2: {             // dynamic codes: at most 286 literal/length and 30 distance codes
        const auto b1 = v.u8(at + 1);
        return b1 && ((*b0 >> 3) & 0x1F) <= 29 && (*b1 & 0x1F) <= 29;
    }
    default: return false;  // reserved block type
    }
}

bool PlausibleZlibStart(ByteView v, size_t at) {
    const auto cmf = v.u8(at), flg = v.u8(at + 1);
    // Low nibble 8 is deflate and CINFO above 7 would mean a window over 32 KiB. Example: 0x78
    // 0x9C gives 0x789C = 30876 = 31 * 996, so the check passes.
    if (!cmf || !flg || (*cmf & 0x0F) != 8 || (*cmf >> 4) > 7) return false;
    if (((*cmf << 8) | *flg) % 31 != 0 || (*flg & 0x20)) return false;  // a preset dictionary cannot be had
    return PlausibleDeflateStart(v, at + 2);
}

// The literal holds the block-size digit 9, so streams written at other levels do not match.
bool IsBZip2Start(ByteView v, size_t at) { return v.matches(at, "BZh91AY&SY"); }

// windowBits 15 expects a zlib header, 31 (15 + 16) a gzip header, and -15 raw deflate with no
// header or checksum.
Decompressed InflateAt(ByteView data, size_t offset, DeflateWrapper wrapper, uint64_t cap, const StopPoll& stop) {
    const ByteView in = data.from(offset);
    if (in.empty() || offset > data.size()) return {};
    z_stream z{};
    const int windowBits = wrapper == DeflateWrapper::Zlib ? 15 : wrapper == DeflateWrapper::GZip ? 31 : -15;
    if (inflateInit2(&z, windowBits) != Z_OK) return {};
    GrowingOutput out(cap);
    std::array<uint8_t, kChunk> chunk;
    size_t fed = 0;
    DecompressStatus status = DecompressStatus::Corrupt;
    for (uint64_t steps = 0;; ++steps) {
        // Input is refilled only once zlib has used up the previous piece; capping pieces at
        // kMaxFeed keeps avail_in within uInt.
        if (z.avail_in == 0 && fed < in.size()) {
            const ByteView piece = in.sub(fed, std::min(kMaxFeed, in.size() - fed));
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            fed += piece.size();
        }
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t produced = chunk.size() - z.avail_out;
        if (produced && !out.append(chunk.data(), produced)) {
            status = out.overCap() ? DecompressStatus::OverCap : DecompressStatus::Corrupt;
            break;
        }
        if (r == Z_STREAM_END) {
            status = DecompressStatus::Complete;
            break;
        }
        if (r == Z_BUF_ERROR || (r == Z_OK && produced == 0 && z.avail_in == 0)) {
            // No progress possible: the input ran out before the stream's end.
            if (z.avail_in == 0 && fed == in.size()) status = DecompressStatus::Truncated;
            // With input still unfed, the stall only means the current piece is used up, so the
            // next pass refills it.
            if (z.avail_in == 0 && fed < in.size()) continue;
            break;
        }
        if (r != Z_OK) break;
        // The stop poll runs only once every 256 steps, at steps 255, 511 and so on.
        if (stop && (steps & 255) == 255 && stop()) {
            status = DecompressStatus::Stopped;
            break;
        }
    }
    // total_in is read before inflateEnd and tells the caller where the stream ended.
    const uint64_t consumed = z.total_in, produced = z.total_out;
    inflateEnd(&z);
    return Finish(status, out, consumed, produced);
}

Decompressed DecompressBZ2At(ByteView data, size_t offset, uint64_t cap, const StopPoll& stop) {
    const ByteView in = data.from(offset);
    if (in.empty() || offset > data.size()) return {};
    bz_stream s{};
    // Verbosity 0 and small 0 select the quiet, faster, more memory-hungry decoder.
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return {};
    GrowingOutput out(cap);
    std::array<char, kChunk> chunk;
    size_t fed = 0;
    DecompressStatus status = DecompressStatus::Corrupt;
    for (uint64_t steps = 0;; ++steps) {
        if (s.avail_in == 0 && fed < in.size()) {
            const ByteView piece = in.sub(fed, std::min(kMaxFeed, in.size() - fed));
            s.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
            s.avail_in = static_cast<unsigned>(piece.size());
            fed += piece.size();
        }
        s.next_out = chunk.data();
        s.avail_out = static_cast<unsigned>(chunk.size());
        // The snapshot lets the stall test below tell whether this step read any input.
        const unsigned availIn = s.avail_in;
        const int r = BZ2_bzDecompress(&s);
        const size_t produced = chunk.size() - s.avail_out;
        if (produced && !out.append(reinterpret_cast<const uint8_t*>(chunk.data()), produced)) {
            status = out.overCap() ? DecompressStatus::OverCap : DecompressStatus::Corrupt;
            break;
        }
        if (r == BZ_STREAM_END) {
            status = DecompressStatus::Complete;
            break;
        }
        if (r != BZ_OK) break;
        // libbz2 answers OK for ever on a truncated stream: a step that read
        // nothing and wrote nothing ends the loop.
        if (produced == 0 && s.avail_in == availIn) {
            if (fed == in.size()) status = DecompressStatus::Truncated;
            break;
        }
        if (stop && (steps & 255) == 255 && stop()) {
            status = DecompressStatus::Stopped;
            break;
        }
    }
    // libbz2 splits its 64-bit totals into two 32-bit halves, joined here high half first.
    const uint64_t consumed = (static_cast<uint64_t>(s.total_in_hi32) << 32) | s.total_in_lo32;
    const uint64_t produced = (static_cast<uint64_t>(s.total_out_hi32) << 32) | s.total_out_lo32;
    BZ2_bzDecompressEnd(&s);
    return Finish(status, out, consumed, produced);
}

// consumed is left untouched when null is returned.
BufferPtr Inflate(ByteView data, size_t offset, uint64_t& consumed) {
    Decompressed d = InflateAt(data, offset, DeflateWrapper::Zlib, limits::DecompressedOutputCap(data.size()));
    if (!d.complete() || !d.data || d.data->size() == 0) return nullptr;
    consumed = d.consumed;
    return d.data;
}

BufferPtr DecompressBZ2(ByteView data, size_t offset, uint64_t& consumed) {
    Decompressed d = DecompressBZ2At(data, offset, limits::DecompressedOutputCap(data.size()));
    if (!d.complete() || !d.data || d.data->size() == 0) return nullptr;
    consumed = d.consumed;
    return d.data;
}

}  // namespace siltra
