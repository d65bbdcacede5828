// QuickTime and ISO base-media files (mov, mp4, m4a, 3gp) and the HEIF,
// AVIF and CR3 images built of the same boxes, found by walking the atoms at
// their top level. Fragmented and streamed files carry more top-level atoms
// than a plain movie (moof, mfra, sidx, styp ...): they are walked through.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "engine/format_table.h"
#include "engine/sniff.h"
#include "extractors/archives/archives.h"
#include "extractors/media/candidates.h"
#include "extractors/media/movies.h"

namespace siltra {
namespace {

// A candidate is an atom of one of these types; its type stands after its size.
constexpr Signature kFreeAtom{.bytes = "free", .offset = 4};
constexpr Signature kFileTypeAtom{.bytes = "ftyp", .offset = 4};
constexpr Signature kWideAtom{.bytes = "wide", .offset = 4};
constexpr Signature kMediaDataAtom{.bytes = "mdat", .offset = 4};
constexpr Signature kMovieAtom{.bytes = "moov", .offset = 4};
constexpr std::array<const Signature*, 5> kSignatures = {&kFreeAtom, &kFileTypeAtom, &kWideAtom, &kMediaDataAtom,
                                                         &kMovieAtom};
// Atoms that may stand at the top level of a movie or image file.
constexpr std::array<std::string_view, 18> kTopLevelAtoms = {"free", "ftyp", "wide", "mdat", "meta", "uuid",
                                                            "moov", "moof", "mfra", "sidx", "ssix", "styp",
                                                            "skip", "pnot", "pdin", "prft", "emsg", "junk"};
// A movie atom opening with one of these holds a movie.
constexpr std::array<std::string_view, 7> kMovieChildren = {"mvhd", "trak", "udta", "rmra", "clip", "ctab", "cmov"};
// Extensions of files whose own type a find at their start keeps.
constexpr std::array<std::string_view, 10> kMovieFamilyExtensions = {"mov", "mp4", "m4v", "m4a", "m4p",
                                                                    "3gp", "3g2", "heic", "avif", "cr3"};
// Header of an atom; one with a 64-bit size adds 8 bytes.
constexpr uint64_t kAtomHeader = 8, kLargeAtomHeader = 16;
// A walk that gets this close to the buffer's end stops there.
constexpr uint64_t kWalkEndMargin = 32;
// A DRM sample entry within the file (but not in its last bytes) marks protected audio.
constexpr uint64_t kDrmsTailSkipped = 3'000;

template <size_t N>
bool TypeIn(ByteView v, size_t at, const std::array<std::string_view, N>& types) {
    return std::any_of(types.begin(), types.end(), [&](std::string_view t) { return v.matches(at, t); });
}

template <size_t N>
bool In(std::string_view s, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

struct AtomWalk {
    uint64_t end;
    int atoms = 0;
    bool movieFound = false;
};

// Walks the top-level atoms from `c`; ends at the first atom that is of an
// unknown type, has an impossible size or does not fit in the buffer.
AtomWalk WalkAtoms(ByteView v, uint64_t c) {
    const uint64_t D = v.size();
    AtomWalk w{c};
    uint64_t a = c;
    for (;;) {
        if (!TypeIn(v, a + 4, kTopLevelAtoms)) break;
        if (v.matches(a + 4, "moov") && TypeIn(v, a + 12, kMovieChildren)) w.movieFound = true;
        const auto size32 = v.u32be(a);
        if (!size32) break;
        uint64_t size = *size32;
        if (size == 1) {
            const auto size64 = v.u64be(a + 8);
            if (!size64 || *size64 < kLargeAtomHeader) break;
            size = *size64;
        } else if (size == 0) {
            size = D - a;  // runs to the end of the file
        } else if (size < kAtomHeader) {
            break;
        }
        const auto next = CheckedAdd(a, size);
        if (!next || *next > D) break;
        a = *next;
        ++w.atoms;
        if (a + kWalkEndMargin >= D) break;
    }
    w.end = a;
    return w;
}

// The bytes 00 00 ?? ?? "drms" within [from, to).
bool HasDrmsEntry(ByteView v, uint64_t from, uint64_t to) {
    for (uint64_t p = from + 4; p < to;) {
        const auto hit = v.sub(p, to - p).find("drms");
        if (!hit) return false;
        const uint64_t at = p + *hit;
        if (v.at(at - 4, 1) == 0 && v.at(at - 3, 1) == 0) return true;
        p = at + 1;
    }
    return false;
}

}  // namespace

int quarneMOV(ExtractorCall& c) {
    const ByteView v = c.view();
    const uint64_t D = v.size();
    if (D < 1'001) return 0;
    const std::string extension = LowerExtension(c.from());
    const bool movieExtension = extension == "mov" || extension == "mp4" || extension == "m4v";
    ScanAny(c, kSignatures, D - 8, [&](uint64_t start) -> std::optional<uint64_t> {
        // A find inside another input is a movie unless its file-type atom
        // says otherwise; at the input's start a movie keeps the input's own
        // type when that is one of the family.
        std::string type = start == 0 && In(extension, kMovieFamilyExtensions) ? extension : "mov";
        bool stillImage = false, audioBrand = false;
        if (v.matches(start + 4, "ftyp")) {
            type = "mp4";
            if (v.matches(start + 8, "qt  ")) type = "mov";
            else if (v.matches(start + 8, "heic") || v.matches(start + 8, "mif1")) type = "heic", stillImage = true;
            else if (v.matches(start + 8, "avif")) type = "avif", stillImage = true;
            else if (v.matches(start + 8, "crx ")) type = "cr3", stillImage = true;
            else if (v.matches(start + 8, "M4A")) audioBrand = true;
            else if (v.matches(start + 8, "3gp")) type = "3gp";
        }
        const AtomWalk walk = WalkAtoms(v, start);
        const uint64_t end = walk.end;
        // Protected audio is told by a DRM entry inside the file itself.
        if (audioBrand) type = HasDrmsEntry(v, start, std::min(end, D > kDrmsTailSkipped ? D - kDrmsTailSkipped : 0)) ? "m4p" : "m4a";

        // A movie input whose atoms hold no movie is still kept, apart.
        if (start == 0 && movieExtension && !walk.movieFound && !stillImage && end > 0) {
            c.progress().saveQuarneInSubFolder("mov - damaged");
            c.emit(0, end, type);
            c.progress().saveQuarneInSubFolder(std::nullopt);
        }
        if (stillImage && end > start) {
            c.emit(start, end - start, type);
            return end;
        }
        if (walk.movieFound && walk.atoms >= 1 && end > start) {
            const bool damaged = start == 0 && !IsPlayableMovie(v.sub(start, end - start), c.from());
            if (damaged) c.progress().saveQuarneInSubFolder(type + " - damaged");
            c.emit(start, end - start, type);
            if (damaged) c.progress().saveQuarneInSubFolder(std::nullopt);
            return end;
        }
        return end + 8;
    });
    return c.found();
}

// ---- rows ----

FormatRow MovieFormat() {
    using namespace std::string_view_literals;
    return {.type = "mov", .preferenceKey = "scanForMOV", .passes = {{{quarneMOV}, RunMode::Queued, true}},
            .signatures = {kSignatures.begin(), kSignatures.end()}, .alsoSaves = {"mp4"},
            .wholeFileSaves = {{.sniffed = "webm", .maxLength = 49'999'999, .savedAs = "webm", .marksHandled = true}},
            // A QuickTime file type atom and a movie atom holding an empty movie header.
            .fuzzSeed = "\0\0\0\x14" "ftypqt  \0\0\0\0qt  " "\0\0\0\x10" "moov" "\0\0\0\x08" "mvhd"sv,
            .progressAfterQueuedRun = true};
}

}  // namespace siltra
