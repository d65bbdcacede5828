// Movies made in the tests: real ones from libavcodec's encoders and
// libavformat's muxers, and hand-built atoms, packs and tags for the cases
// an encoder does not write.
#pragma once

#include <string>

#include "fixtures.h"

namespace siltra::test {

// A real movie of `frames` frames of a moving pattern: `muxer` is a
// libavformat output format ("mov", "mp4", "3gp", "avi", "flv", "asf",
// "mpeg"), `encoder` a libavcodec encoder name ("mjpeg", "mpeg4", "h263",
// "flv", "wmv2", "mpeg1video"). Empty when either is missing.
Bytes EncodeMovie(const std::string& muxer, const std::string& encoder, int frames, int width = 176, int height = 144);

// The number of streams libavformat finds in `movie` (any demuxer).
int StreamCount(const Bytes& movie);

// One atom: 32-bit size, type, payload.
Bytes Atom(std::string_view type, const Bytes& payload);
// A file-type atom with `brand`.
Bytes FtypAtom(std::string_view brand);

// A hand-made MPEG-1 program stream: pack headers and video packets of
// bytes that look compressed, `payload` bytes in all, and the end code.
Bytes MakeProgramStream(size_t payload, bool endCode = true, uint8_t seed = 1);

// An uncompressed SWF of `frames` show-frame tags; with `compressed`, its
// body is zlib-compressed ("CWS").
Bytes MakeSWF(int frames, bool compressed = false, uint8_t version = 6);

// An FLV of `tags` video tags of `size` bytes each.
Bytes MakeFLV(int tags, uint32_t size);

}  // namespace siltra::test
