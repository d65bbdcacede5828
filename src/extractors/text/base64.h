// Base64 text: the block finder, the character classes it and the decoder
// use, and the decoder itself.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/byte_classes.h"
#include "engine/byte_view.h"
#include "engine/extractor_call.h"

namespace siltra {

class QuarnerProgress;

// Base64 blocks in mail, web archives, note exports, data addresses and
// property lists, and the quoted-printable parts of web archives: each
// named from the headers around it, decoded and saved.
int quarneBase64(ExtractorCall& c);

// Bytes a base64 block may hold: the 64 characters, "=", line ends, blanks
// and the ">" of quoted mail.
inline constexpr ByteSet kBase64TextBytes = ByteSet::Range('A', 'Z') | ByteSet::Range('a', 'z') |
                                            ByteSet::Range('0', '9') | ByteSet::Of("+/=\n\r >");
inline bool IsLegalBase64(uint8_t b) { return kBase64TextBytes.contains(b); }
// The 64 characters and "=".
inline bool IsBase64(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' || b == '/' ||
           b == '=';
}
// 0-63 for the 64 characters; 0 for anything else, "=" included.
uint8_t Base64Lookup(uint8_t b);

// Decodes base64 text, skipping every byte that is not one of the 64
// characters or "=". A group cut short by "=" padding or by the end of the
// text gives the bytes its characters hold (two characters one byte, three
// characters two). At most `maxOutput` bytes are produced. None when
// `controller` asks to stop.
std::optional<std::vector<uint8_t>> Base64Decode(ByteView text, const QuarnerProgress* controller = nullptr,
                                                 size_t maxOutput = SIZE_MAX);

}  // namespace siltra
