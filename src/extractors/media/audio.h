// Sound files: the helpers behind the MP3, AIFF, AU, WAV and CAF extractors,
// and the functions that turn headerless sample data into playable AIFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

// MPEG audio named by its ID3 title, AIFF, Sun/NeXT AU, RIFF WAVE (and WebP,
// saved also as HEIF), Core Audio. Sound resources are read by the scanner's
// resource-fork step: quarneSND finds nothing.
int quarneMP3(ExtractorCall& c);
int quarneAIFF(ExtractorCall& c);
int quarneAU(ExtractorCall& c);
int quarneWAV(ExtractorCall& c);
int quarneCAF(ExtractorCall& c);
int quarneSND(ExtractorCall& c);

// The length in bytes of the MPEG audio frame whose header starts with
// FF `h1` `h2`, or 0 when the header is reserved, free-format or carries a
// rate index with no rate. `bad` tells a frame that counts as damaged.
uint32_t MPEGFrameLength(uint8_t h1, uint8_t h2, bool* bad = nullptr);

// The song title of the ID3v2 tag at the start of `tag` (its TT2 or TIT2
// frame, found among the tag's first frames by walking them by their sizes,
// in any of the tag's text encodings), as UTF-8; empty when none.
std::string ID3v2Title(ByteView tag);

// `title` made into one file-name component: no "/", NUL or control bytes,
// at most 255 bytes, never "." or ".."; empty when nothing usable is left.
std::string TitleAsFileName(std::string_view title);

// Headerless samples: the bytes between the last zero among the first
// 1,000 (rounded down to even) and the first zero among the last 1,000.
std::optional<ByteView> ZeroTrimAudioData(ByteView data);
// Unsigned 8-bit samples as signed ones (128 subtracted from every byte).
std::vector<uint8_t> ConvertUnsignedToSigned8BitPCM(ByteView data);
// An AIFF file image of signed, big-endian PCM samples: 16-bit samples in
// `bytes` are big-endian, 8-bit ones signed. Frames beyond the last whole
// one are dropped. None when the samples do not fit an AIFF file.
std::optional<std::vector<uint8_t>> WritePCMToAIFF(ByteView bytes, bool is16Bit, int channels, uint32_t sampleRate);
// AIFF file images of raw sample data at three rates (four for 16-bit
// samples), or nothing when the data does not look like sound.
std::vector<std::vector<uint8_t>> GuessAIFFData(ByteView data);
// Reports each sound GuessAIFFData finds in `data` as "aiff", named
// "<stem>-1", "<stem>-2" ..., all numbered 0; returns how many there were.
int SaveGuessedSounds(ExtractorCall& c, ByteView data, const std::string& stem);

// A WebP file re-encoded as a HEIF image; `type` becomes "heic". None when
// the bytes are no decodable WebP file or the picture is too large.
std::optional<std::vector<uint8_t>> ConvertWebPToPNG(ByteView webp, std::string& type);

}  // namespace siltra
