// Headerless sample data (sound resources, "sfil" files) made playable: the
// sample format is guessed from the bytes' statistics and the samples are
// wrapped in AIFF files at a few likely rates, all in memory.
#include <algorithm>
#include <bit>

#include "engine/sound_samples.h"
#include "extractors/media/audio.h"
#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"

namespace siltra {
namespace {

constexpr size_t kZeroTrimWindow = 1'000;
// The rates the guessed sounds are written at, and their channel counts; the
// fourth only for 16-bit samples.
constexpr uint32_t kGuessedRates[4] = {11'050, 22'100, 32'000, 44'200};
constexpr int kGuessedChannels[4] = {1, 1, 1, 2};

void PutBE16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void PutTag(std::vector<uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// A whole number of hertz as the 80-bit IEEE extended float AIFF stores.
void PutExtended(std::vector<uint8_t>& out, uint32_t rate) {
    if (rate == 0) {
        out.insert(out.end(), 10, 0);
        return;
    }
    const int topBit = 31 - std::countl_zero(rate);
    PutBE16(out, uint16_t(16'383 + topBit));
    const uint64_t mantissa = uint64_t{rate} << (63 - topBit);
    PutBE32(out, uint32_t(mantissa >> 32));
    PutBE32(out, uint32_t(mantissa));
}

}  // namespace

std::optional<ByteView> ZeroTrimAudioData(ByteView data) {
    const size_t D = data.size();
    const size_t window = std::min(D, kZeroTrimWindow);
    size_t b = 0;
    for (size_t i = window; i-- > 0;)
        if (data.at(i) == 0) {
            b = i;
            break;
        }
    b &= ~size_t{1};
    size_t e = D == 0 ? 0 : D - 1;
    for (size_t i = D - window; i < D; ++i)
        if (data.at(i) == 0) {
            e = i;
            break;
        }
    if (b >= e) return std::nullopt;
    return data.sub(b, e - b);
}

std::vector<uint8_t> ConvertUnsignedToSigned8BitPCM(ByteView data) {
    std::vector<uint8_t> out(data.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(data.at(i) - 128);
    return out;
}

std::optional<std::vector<uint8_t>> WritePCMToAIFF(ByteView bytes, bool is16Bit, int channels, uint32_t sampleRate) {
    if (channels < 1 || channels > 0xFFFF) return std::nullopt;
    const uint64_t frameBytes = uint64_t(channels) * (is16Bit ? 2 : 1);
    const uint64_t frames = bytes.size() / frameBytes;
    const uint64_t dataBytes = frames * frameBytes;
    const uint64_t pad = dataBytes & 1;
    const uint64_t formSize = 4 + (8 + 18) + (8 + 8 + dataBytes) + pad;
    if (frames == 0 || formSize > 0xFFFF'FFFFull) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(size_t(formSize + 8));
    PutTag(out, "FORM");
    PutBE32(out, uint32_t(formSize));
    PutTag(out, "AIFF");
    PutTag(out, "COMM");
    PutBE32(out, 18);
    PutBE16(out, uint16_t(channels));
    PutBE32(out, uint32_t(frames));
    PutBE16(out, is16Bit ? 16 : 8);
    PutExtended(out, sampleRate);
    PutTag(out, "SSND");
    PutBE32(out, uint32_t(8 + dataBytes));
    PutBE32(out, 0);  // offset
    PutBE32(out, 0);  // block size
    const ByteView samples = bytes.first(dataBytes);
    out.insert(out.end(), samples.data(), samples.data() + samples.size());
    if (pad) out.push_back(0);
    return out;
}

std::vector<std::vector<uint8_t>> GuessAIFFData(ByteView data) {
    // A compound file or stream is known by its head, which trimming cuts off.
    if (StartsLikeCompoundFileData(data)) return {};
    const auto trimmed = ZeroTrimAudioData(data);
    if (!trimmed) return {};
    bool is16Bit = false, bigEndian = true;
    if (!LooksLikeSFIL(*trimmed, &is16Bit, &bigEndian)) return {};
    // AIFF holds signed big-endian samples: 8-bit ones are made signed,
    // little-endian words swapped (played unswapped they are noise).
    std::vector<uint8_t> converted;
    ByteView samples = *trimmed;
    if (!is16Bit) {
        converted = ConvertUnsignedToSigned8BitPCM(samples);
        samples = ByteView(converted.data(), converted.size());
    } else if (!bigEndian) {
        converted.assign(samples.data(), samples.data() + samples.size());
        for (size_t i = 0; i + 1 < converted.size(); i += 2) std::swap(converted[i], converted[i + 1]);
        samples = ByteView(converted.data(), converted.size());
    }
    std::vector<std::vector<uint8_t>> sounds;
    for (int i = 0; i < (is16Bit ? 4 : 3); ++i)
        if (auto aiff = WritePCMToAIFF(samples, is16Bit, kGuessedChannels[i], kGuessedRates[i]))
            sounds.push_back(std::move(*aiff));
    return sounds;
}

int SaveGuessedSounds(ExtractorCall& c, ByteView data, const std::string& stem) {
    int saved = 0;
    for (auto& sound : GuessAIFFData(data)) {
        ++saved;
        c.emitMade(MakeBuffer(std::move(sound)), "aiff", stem + "-" + std::to_string(saved), 0);
    }
    return saved;
}

// ---- rows ----

namespace {

// Sound resources: the input's resource fork (or an input that is one) read
// as raw samples.
int SoundResources(ExtractorCall& c) {
    const BufferPtr& resource =
        c.resourceFork() ? c.resourceFork() : (LowerExtension(c.from()) == "rsrc" ? c.data() : c.resourceFork());
    if (!resource) return 0;
    ExtractorCall fork = c.nested(resource);
    quarneSND(fork);
    const ByteView samples = resource->view();
    if (samples.size() > limits::kMinSoundResource && LooksLikeSFIL(samples))
        SaveGuessedSounds(c, samples, DeletingPathExtension(c.from()));
    return 0;
}

// Raw sample files: the sounds guessed from their samples, not the file itself.
void SampleFileInput(ExtractorCall& c, WholeInputState&) {
    if (c.size() <= limits::kMaxRawSoundFile)
        SaveGuessedSounds(c, c.view(), DeletingPathExtension(c.from()));
}

}  // namespace

FormatRow SoundResourceFormat() {
    return {.type = "snd", .preferenceKey = "scanForSND",
            .inputReaders = {{.step = 8, .sniffedAs = {"sfil"}, .whenSearching = {"aiff", "snd"}, .read = SampleFileInput}},
            .forkOnly = {SoundResources}};
}

}  // namespace siltra
