// Base64 text: the character classes the block finder and the decoder use,
// and the decoder itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

class QuarnerProgress;

namespace base64_detail {
constexpr std::array<bool, 256> MakeLegalTable() {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = true;
    for (char c : {'+', '/', '=', '\n', '\r', ' ', '>'}) t[static_cast<unsigned char>(c)] = true;
    return t;
}
inline constexpr std::array<bool, 256> kLegalBase64 = MakeLegalTable();
}  // namespace base64_detail

// Bytes a base64 block may hold: the 64 characters, "=", line ends, blanks
// and the ">" of quoted mail.
inline bool IsLegalBase64(uint8_t b) { return base64_detail::kLegalBase64[b]; }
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
