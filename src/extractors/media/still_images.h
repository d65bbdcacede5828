// The still-image extractors, and the helpers of theirs that other code and
// the tests use.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

// PNG, GIF and BMP images, each found by its signature and measured by its
// chunks, blocks or header.
int quarnePNG(ExtractorCall& c);
int quarneGIF(ExtractorCall& c);
int quarneBMP(ExtractorCall& c);

// JPEG images, proved by their marker segments and measured to their end.
// `transferEXIF` carries a raw input's metadata over into the one preview
// kept in largest-only mode; without it the call's setting decides.
int quarneJPEG(ExtractorCall& c, bool transferEXIF);
int quarneJPEG(ExtractorCall& c);

// TIFFs measured by their image file directories; with `doRAWRecovery` the
// raw files built on TIFF are looked for too and named by camera make.
// Returns the candidates walked, rejected ones included.
int quarneTIFF(ExtractorCall& c, bool doRAWRecovery);
// Canon CRW, Fuji RAF and Minolta MRW files by their own headers; they
// report through saves only and return 0.
int quarneCRW(ExtractorCall& c);
int quarneRAF(ExtractorCall& c);
int quarneMRW(ExtractorCall& c);
// The raw file at the call's from-name (read from disk) converted to "jpg"
// or "tiff"; true when the converted image was reported.
bool quarneRAW(ExtractorCall& c, std::string_view format);

// QuickDraw pictures, each saved behind the 512-byte header of PICT files.
int quarnePICT(ExtractorCall& c);
// Windows metafiles, then enhanced metafiles; one count and numbering for both.
int quarneWMF(ExtractorCall& c);
// Encapsulated PostScript followed to its end marker.
int quarneEPS(ExtractorCall& c);
// JPEG 2000 files measured by their boxes; reports through saves only and returns 0.
int quarneJP2(ExtractorCall& c);

// The call's buffer as a whole icon family, saved as one TIFF; 1 when decoded and saved.
int quarneIcns(ExtractorCall& c);
// Photo thumbnail caches: with a buffer, the call's bytes as one record (1
// when it was a picture); without, every record of the input file, read one
// at a time.
int quarneIThumb(ExtractorCall& c);
// Thumb32/Thumb64 tile files as contact sheets; returns the sheets saved.
int quarneThumbsFromIPhoto(ExtractorCall& c);

// Turns a CgBI PNG (the variant phone applications ship: raw deflate data,
// BGR byte order, premultiplied alpha) into a standard PNG; none when the
// bytes do not decode.
std::optional<std::vector<uint8_t>> DecodeIPhonePNG(ByteView cgbi);
// Every icon of an .icns family decoded and written as one multi-image TIFF.
std::optional<std::vector<uint8_t>> IconFamilyToTIFF(ByteView icns);

}  // namespace siltra
