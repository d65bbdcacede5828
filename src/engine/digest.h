// MD5 digests of byte ranges, and the 32-bit digest number duplicates are
// dropped by (the sum of the digest's four big-endian words).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/byte_view.h"

namespace siltra {

std::array<uint8_t, 16> Md5(ByteView bytes);
// 0 for empty data.
uint32_t Md5DigestNumber(ByteView bytes);
std::string Md5DigestString(ByteView bytes);

}  // namespace siltra
