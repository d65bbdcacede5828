/*
 * Computes MD5 through OpenSSL's EVP interface and derives two forms from the 16-byte digest: a
 * 32-bit number and a hex string.
 */
#include "engine/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "engine/text_encoding.h"

namespace siltra {
namespace {
const EVP_MD* Md5Algorithm() {
    // Fetched once and kept for the process; null when this OpenSSL provides no MD5.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}
uint32_t WordBE(const std::array<uint8_t, 16>& d, size_t i) {
    return static_cast<uint32_t>(d[i]) << 24 | static_cast<uint32_t>(d[i + 1]) << 16 |
           static_cast<uint32_t>(d[i + 2]) << 8 | d[i + 3];
}
}  // namespace

std::array<uint8_t, 16> Md5(ByteView bytes) {
    std::array<uint8_t, 16> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || !Md5Algorithm()) throw std::runtime_error("MD5 is not available in this OpenSSL");
    EVP_DigestInit_ex(ctx, Md5Algorithm(), nullptr);
    // Feed in bounded chunks.
    constexpr size_t kChunk = 1u << 30;
    // Updates in slices of at most 1 GiB; an empty view makes no update and hashes as empty input.
    for (size_t off = 0; off < bytes.size(); off += kChunk) {
        ByteView part = bytes.sub(off, std::min(kChunk, bytes.size() - off));
        EVP_DigestUpdate(ctx, part.data(), part.size());
    }
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &n);
    EVP_MD_CTX_free(ctx);
    return out;
}

uint32_t Md5DigestNumber(ByteView bytes) {
    if (bytes.empty()) return 0;
    const auto d = Md5(bytes);
    // Sums the four big-endian words with unsigned wrap-around modulo 2^32; empty input returns 0
    // without hashing.
    return WordBE(d, 0) + WordBE(d, 4) + WordBE(d, 8) + WordBE(d, 12);
}

std::string Md5DigestString(ByteView bytes) {
    const auto d = Md5(bytes);
    return ToHex(ByteView(d.data(), d.size()));
}

}  // namespace siltra
