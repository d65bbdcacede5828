// Cabinets and compiled help, unpacked with libmspack through a system of
// our own that reads the archive from memory and writes each member into
// memory: the library is handed names that only that system knows, so it
// can never open a real file (a cabinet set's neighbours or a help file's
// companions are not followed).
#include <mspack.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/growing_output.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/sniff.h"
#include "engine/text_encoding.h"
#include "extractors/archives/archives.h"

namespace siltra {
namespace {

constexpr uint64_t kCabHeaderLength = 36;
// Compiled-help header: the header section table, and the two sections.
constexpr size_t kCHMHeaderLengthAt = 0x08, kCHMSection0At = 0x38, kCHMDirectoryAt = 0x48;
constexpr size_t kCHMFileLengthAt = 0x08;  // in header section 0
constexpr uint64_t kCHMMinimumHeader = 0x60;
constexpr uint32_t kCHMSection0Signature = 0x01FE;
// The directory header ("ITSP") and the listing chunks right after it.
constexpr size_t kITSPLength = 0x54, kITSPChunkSizeAt = 0x10, kITSPFirstListingAt = 0x20, kITSPLastListingAt = 0x24;
// A chunk holds at least its header and entry count; libmspack turns smaller ones down.
constexpr uint32_t kMinListingChunk = 0x16;
// libmspack keeps every name of a help file's listing in memory at once:
// a listing larger than this is not handed to it.
constexpr uint64_t kMaxCHMDirectory = 32ull << 20;
// The largest single block libmspack asks for is a 2 MiB decoding window;
// a request far beyond that comes from a damaged length.
constexpr size_t kMaxAllocation = 64u << 20;
// Reads between two looks at whether a stop was requested.
constexpr uint64_t kStopPollEvery = 64;

class MemoryWorld;

// Runs its action when the scope ends, however it ends.
struct OnExit {
    std::function<void()> action;
    ~OnExit() { action(); }
};

// What libmspack calls back through. Standard layout with the library's
// structure first, so the pointer open() is given leads back to the world.
struct MemorySystem {
    mspack_system base;
    MemoryWorld* world;
};

// An open "file": the archive's bytes for reading, or the member's output.
struct MemoryFile {
    MemoryWorld* world;
    ByteView source;
    GrowingOutput* sink;
    uint64_t position;
};

// The two names libmspack may open, and what they stand for, for the whole
// unpacking of one archive. The library keeps the archive's name pointer,
// so the world must outlive every cabinet or help header it opened.
class MemoryWorld {
public:
    MemoryWorld(ByteView archive, const ExtractorCall& call);
    MemoryWorld(const MemoryWorld&) = delete;
    MemoryWorld& operator=(const MemoryWorld&) = delete;

    mspack_system* system() { return &system_.base; }
    const char* archiveName() const { return archiveName_.c_str(); }
    const char* memberName() const { return memberName_.c_str(); }
    // Where the member being extracted goes; null between members.
    void setSink(GrowingOutput* sink) { sink_ = sink; }

    mspack_file* open(const char* name, int mode);
    bool stopPolled() { return ++reads_ % kStopPollEvery == 0 && call_.stopRequested(); }

private:
    MemorySystem system_;
    ByteView archive_;
    const ExtractorCall& call_;
    std::string archiveName_, memberName_;
    GrowingOutput* sink_ = nullptr;
    uint64_t reads_ = 0;
};

MemoryFile* AsFile(mspack_file* f) { return reinterpret_cast<MemoryFile*>(f); }

mspack_file* OpenMemory(mspack_system* self, const char* name, int mode) {
    return reinterpret_cast<MemorySystem*>(self)->world->open(name, mode);
}

void CloseMemory(mspack_file* f) { delete AsFile(f); }

int ReadMemory(mspack_file* f, void* buffer, int bytes) {
    MemoryFile* file = AsFile(f);
    if (!file || file->sink || bytes < 0) return -1;
    // A stop ends a long decoding: the library takes the failed read as the
    // end of the member.
    if (file->world->stopPolled()) return -1;
    const uint64_t size = file->source.size();
    const uint64_t n = file->position < size ? std::min<uint64_t>(static_cast<uint64_t>(bytes), size - file->position) : 0;
    if (n == 0) return 0;
    const ByteView chunk = file->source.sub(file->position, n);
    if (chunk.size() != n) return -1;
    std::memcpy(buffer, chunk.data(), n);
    file->position += n;
    return static_cast<int>(n);
}

int WriteMemory(mspack_file* f, void* buffer, int bytes) {
    MemoryFile* file = AsFile(f);
    if (!file || !file->sink || bytes < 0) return -1;
    if (bytes == 0) return 0;
    try {
        if (!file->sink->append(static_cast<const uint8_t*>(buffer), static_cast<size_t>(bytes))) return -1;
    } catch (...) {
        return -1;  // nothing may unwind through the library
    }
    file->position += static_cast<uint64_t>(bytes);
    return bytes;
}

int SeekMemory(mspack_file* f, off_t offset, int mode) {
    MemoryFile* file = AsFile(f);
    if (!file) return -1;
    // An output only ever grows at its end.
    const uint64_t size = file->sink ? file->sink->size() : file->source.size();
    int64_t base = 0;
    switch (mode) {
    case MSPACK_SYS_SEEK_START: base = 0; break;
    case MSPACK_SYS_SEEK_CUR: base = static_cast<int64_t>(file->position); break;
    case MSPACK_SYS_SEEK_END: base = static_cast<int64_t>(size); break;
    default: return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target)) return -1;
    if (target < 0 || static_cast<uint64_t>(target) > size) return -1;
    if (file->sink && static_cast<uint64_t>(target) != size) return -1;
    file->position = static_cast<uint64_t>(target);
    return 0;
}

off_t TellMemory(mspack_file* f) {
    const MemoryFile* file = AsFile(f);
    return file ? static_cast<off_t>(file->position) : -1;
}

void DropMessage(mspack_file*, const char*, ...) {}

// The decoders call alloc() with copies of the system structure, so it must
// not look for the world behind `self`.
void* Allocate(mspack_system*, size_t bytes) {
    if (bytes > kMaxAllocation) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void Free(void* p) { std::free(p); }

void Copy(void* from, void* to, size_t bytes) {
    if (bytes) std::memmove(to, from, bytes);
}

MemoryWorld::MemoryWorld(ByteView archive, const ExtractorCall& call) : archive_(archive), call_(call) {
    system_.base = mspack_system{&OpenMemory, &CloseMemory, &ReadMemory, &WriteMemory, &SeekMemory, &TellMemory,
                                 &DropMessage, &Allocate, &Free, &Copy, nullptr};
    system_.world = this;
    const std::string key = "mem:" + std::to_string(reinterpret_cast<uintptr_t>(this));
    archiveName_ = key + ":archive";
    memberName_ = key + ":member";
}

mspack_file* MemoryWorld::open(const char* name, int mode) {
    // The library passes our names back unchanged, so the very pointers are
    // compared: no name read from the archive can ever match.
    MemoryFile* file = nullptr;
    if (name == archiveName() && mode == MSPACK_SYS_OPEN_READ)
        file = new (std::nothrow) MemoryFile{this, archive_, nullptr, 0};
    else if (name == memberName() && mode == MSPACK_SYS_OPEN_WRITE && sink_)
        file = new (std::nothrow) MemoryFile{this, ByteView(), sink_, 0};
    return reinterpret_cast<mspack_file*>(file);
}

// One member as the archive lists it. Members of one `stream` share a
// decoder whose output runs through all of them in turn (a cabinet folder,
// the compressed section of compiled help); without one, each member is read
// on its own.
struct Member {
    const void* handle = nullptr;
    size_t index = 0;  // place in the archive's list, from 1
    std::string storedName;
    uint64_t length = 0;
    std::optional<size_t> stream;
    uint64_t offset = 0;  // in its stream
};

// Extracts the members in the order their bytes lie, so that a shared
// decoder runs once through its stream instead of starting over for every
// member the list names out of order. What a decoder produces before a
// member (bytes skipped over, or a stream started again) counts against the
// budget like the members themselves, and a stream that failed once is not
// decoded again. `extract` fills the world's sink; `deliver` reports a member.
template <typename Extract, typename Deliver>
void UnpackMembers(const ExtractorCall& c, MemoryWorld& world, UnpackBudget& budget, std::vector<Member> members,
                   Extract&& extract, Deliver&& deliver) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        if (a.stream.has_value() != b.stream.has_value()) return !a.stream.has_value();
        if (!a.stream) return false;
        if (*a.stream != *b.stream) return *a.stream < *b.stream;
        return a.offset < b.offset;
    });
    std::map<size_t, uint64_t> reached;  // per stream: where its decoder stands
    std::set<size_t> failed;
    for (const Member& m : members) {
        if (c.stopRequested() || !budget.nextEntry()) break;
        if (m.length == 0) continue;  // nothing to find
        if (m.stream && failed.count(*m.stream)) continue;
        if (m.stream) {
            const uint64_t at = reached[*m.stream];
            const uint64_t skipped = m.offset >= at ? m.offset - at : m.offset;
            if (skipped && !budget.take(skipped)) break;
        }
        if (m.length > budget.entryCap()) {
            budget.refuse("a member of " + std::to_string(m.length) + " bytes is more than the " +
                          std::to_string(budget.entryCap()) + " bytes left to unpack");
            break;
        }
        GrowingOutput out(budget.entryCap());
        world.setSink(&out);
        const int error = extract(m);
        world.setSink(nullptr);
        if (error != MSPACK_ERR_OK || out.size() != m.length) {
            if (out.overCap()) {
                budget.refuse("a member expands to more than " + std::to_string(out.cap()) + " bytes");
                break;
            }
            if (m.stream) failed.insert(*m.stream);
            continue;
        }
        if (m.stream) reached[*m.stream] = m.offset + m.length;  // both below 2^63, from the library
        if (!budget.take(m.length)) break;
        const BufferPtr bytes = out.finish();
        if (!bytes) continue;  // its spill file could not be mapped
        deliver(m, bytes);
    }
}

struct CabDecompressorDeleter {
    void operator()(mscab_decompressor* d) const { mspack_destroy_cab_decompressor(d); }
};
struct CHMDecompressorDeleter {
    void operator()(mschm_decompressor* d) const { mspack_destroy_chm_decompressor(d); }
};

// Saves of the calling thread go into a sub-folder while it lives.
class SubFolderScope {
public:
    SubFolderScope(QuarnerProgress& c, std::optional<std::string> folder) : c_(c) {
        c_.saveQuarneInSubFolder(std::move(folder));
    }
    ~SubFolderScope() { c_.saveQuarneInSubFolder(std::nullopt); }
    SubFolderScope(const SubFolderScope&) = delete;
    SubFolderScope& operator=(const SubFolderScope&) = delete;

private:
    QuarnerProgress& c_;
};

// The library's check that it was built for this system's types.
bool LibraryWorks() {
    static const bool works = [] {
        int result = MSPACK_ERR_OK;
        MSPACK_SYS_SELFTEST(result);
        return result == MSPACK_ERR_OK;
    }();
    return works;
}

std::string ArchiveName(const std::string& from, size_t offset) {
    std::string name = LastPathComponent(from);
    if (offset) name += " (at offset " + std::to_string(offset) + ")";
    return name;
}

// Why the listing of the compiled help in `chm` is too large to hand to
// libmspack, which allocates for all of it at open; nothing when it is not
// (or when the library will turn it down by itself).
std::optional<std::string> CHMListingTooLarge(ByteView chm) {
    const auto directory = chm.u64le(kCHMDirectoryAt);
    if (!directory || *directory > chm.size()) return std::nullopt;
    const size_t itsp = static_cast<size_t>(*directory);
    const auto chunkSize = chm.u32le(itsp + kITSPChunkSizeAt);
    const auto first = chm.u32le(itsp + kITSPFirstListingAt), last = chm.u32le(itsp + kITSPLastListingAt);
    if (!chunkSize || !first || !last || *first > *last || *chunkSize < kMinListingChunk) return std::nullopt;
    const uint64_t chunks = uint64_t{*last} - *first + 1;
    if (chunks * *chunkSize > kMaxCHMDirectory)
        return "its directory is longer than " + std::to_string(kMaxCHMDirectory) + " bytes";
    // Listing chunks are read from data that is there: count the entries they claim.
    const uint64_t chunksStart = uint64_t{itsp} + kITSPLength;
    uint64_t entries = 0;
    for (uint64_t i = *first; i <= *last; ++i) {
        const uint64_t at = chunksStart + i * *chunkSize;
        if (at > chm.size()) break;
        if (!chm.matches(static_cast<size_t>(at), "PMGL")) continue;
        if (const auto n = chm.u16le(static_cast<size_t>(at + *chunkSize - 2))) entries += *n;
    }
    if (entries > limits::kMaxArchiveEntries)
        return "its directory lists more than " + std::to_string(limits::kMaxArchiveEntries) + " entries";
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> MeasureCHM(ByteView v, size_t start) {
    if (!v.matches(start, "ITSF")) return std::nullopt;
    const ByteView chm = v.from(start);
    const auto headerLength = chm.u32le(kCHMHeaderLengthAt);
    const auto section0 = chm.u64le(kCHMSection0At);
    if (!headerLength || !section0 || *section0 > chm.size()) return std::nullopt;
    const size_t at = static_cast<size_t>(*section0);
    if (chm.u32le(at) != kCHMSection0Signature) return std::nullopt;
    const auto length = chm.u64le(at + kCHMFileLengthAt);
    // The file holds at least its own header and header section 0.
    const uint64_t least = std::max<uint64_t>({*headerLength, kCHMMinimumHeader, at + kCHMFileLengthAt + 8});
    if (!length || *length < least || *length > chm.size()) return std::nullopt;
    return *length;
}

namespace {

// Unpacks the cabinet at `off` of the call's buffer: its members are saved
// and handed back.
void UnpackCabinet(ExtractorCall& c, ByteView cabinet, uint64_t off) {
    if (!LibraryWorks()) return;
    MemoryWorld world(cabinet, c);
    std::unique_ptr<mscab_decompressor, CabDecompressorDeleter> cabd(mspack_create_cab_decompressor(world.system()));
    mscabd_cabinet* cab = cabd ? cabd->open(cabd.get(), world.archiveName()) : nullptr;
    if (!cab) return;
    const OnExit closeCabinet{[&] { cabd->close(cabd.get(), cab); }};
    std::map<const mscabd_folder*, size_t> folders;
    for (const mscabd_folder* f = cab->folders; f; f = f->next) folders.emplace(f, folders.size());
    std::vector<Member> members;
    for (const mscabd_file* f = cab->files; f; f = f->next) {
        Member m;
        m.handle = f;
        m.index = members.size() + 1;
        const std::string stored = f->filename ? f->filename : "";
        // ISO Latin 1 unless flagged as UTF-8; names on disk are UTF-8.
        m.storedName = (f->attribs & MSCAB_ATTRIB_UTF_NAME) ? stored : UTF8FromLatin1(stored);
        m.length = f->length;
        m.offset = f->offset;
        if (const auto it = folders.find(f->folder); it != folders.end()) m.stream = it->second;
        members.push_back(std::move(m));
    }
    UnpackBudget budget(c, ArchiveName(c.from(), off), c.size());
    auto extract = [&](const Member& m) {
        return cabd->extract(cabd.get(), const_cast<mscabd_file*>(static_cast<const mscabd_file*>(m.handle)),
                             world.memberName());
    };
    auto deliver = [&](const Member& m, const BufferPtr& bytes) {
        const size_t slash = m.storedName.rfind('\\');
        std::string name = SafeArchivePath(slash == std::string::npos ? m.storedName : m.storedName.substr(slash + 1));
        if (name.empty()) name = "member-" + std::to_string(m.index);
        std::string type = GuessExtension(bytes->view());
        if (type.empty()) type = LowerExtension(name);
        if (type.empty()) type = "bin";
        c.emitMade(bytes, type, name, 0);
        c.handBack(bytes, DeletingPathExtension(c.from()) + "/" + DeletingPathExtension(name), off);
    };
    UnpackMembers(c, world, budget, std::move(members), extract, deliver);
}

// Unpacks the compiled help at `off` of the call's buffer: its members are
// saved in sub-folders that mirror their paths, and handed back.
void UnpackHelp(ExtractorCall& c, ByteView archive, uint64_t off) {
    UnpackBudget budget(c, ArchiveName(c.from(), off), c.size());
    if (const auto tooLarge = CHMListingTooLarge(archive)) {
        budget.refuse(*tooLarge);
        return;
    }
    if (!LibraryWorks()) return;
    MemoryWorld world(archive, c);
    std::unique_ptr<mschm_decompressor, CHMDecompressorDeleter> chmd(mspack_create_chm_decompressor(world.system()));
    mschmd_header* chm = chmd ? chmd->open(chmd.get(), world.archiveName()) : nullptr;
    if (!chm) return;
    const OnExit closeHelp{[&] { chmd->close(chmd.get(), chm); }};
    std::vector<Member> members;
    for (const mschmd_file* f = chm->files; f; f = f->next) {
        Member m;
        m.handle = f;
        m.index = members.size() + 1;
        m.storedName = f->filename ? f->filename : "";
        // A length or offset that reads as negative is damage: left at
        // length 0, the member is passed over.
        if (f->length >= 0 && f->offset >= 0 && f->section) {
            m.length = static_cast<uint64_t>(f->length);
            m.offset = static_cast<uint64_t>(f->offset);
            if (f->section->id != 0) m.stream = f->section->id;  // the compressed section
        }
        members.push_back(std::move(m));
    }
    auto extract = [&](const Member& m) {
        return chmd->extract(chmd.get(), const_cast<mschmd_file*>(static_cast<const mschmd_file*>(m.handle)),
                             world.memberName());
    };
    auto deliver = [&](const Member& m, const BufferPtr& bytes) {
        std::string path = m.storedName;
        std::replace(path.begin(), path.end(), '\\', '/');
        path = SafeArchivePath(path);
        if (path.empty()) path = "member-" + std::to_string(m.index);
        const std::string name = LastPathComponent(path);
        const std::string folder = DeletingLastPathComponent(path);
        std::string type = LowerExtension(name);
        if (type.empty()) type = GuessExtension(bytes->view());
        if (type.empty()) type = "bin";
        {
            SubFolderScope inFolder(c.progress(), folder.empty() ? std::nullopt : std::optional<std::string>(folder));
            c.emitMade(bytes, type, name, 0);
        }
        c.handBack(bytes, DeletingPathExtension(c.from()) + "/" + DeletingPathExtension(path), off);
    };
    UnpackMembers(c, world, budget, std::move(members), extract, deliver);
}

// What tells cabinets and compiled help apart; the search is the same.
struct ArchiveKind {
    const Signature& signature;
    std::string_view type;
    // A program up to this long is searched all through; a longer one, like
    // any other buffer, only near its start.
    uint64_t largestProgram;
    // The archive's length at `off` (at most to the end of the buffer), or
    // nothing when its header is no archive's.
    std::optional<uint64_t> (*measure)(ByteView v, uint64_t off);
    void (*unpack)(ExtractorCall& c, ByteView archive, uint64_t off);
};

// Archives at the start of a buffer, give or take a few bytes, or anywhere
// in a self-extracting program. One found elsewhere than at the start is
// saved; each is unpacked.
int FindArchives(ExtractorCall& c, const ArchiveKind& kind) {
    const ByteView v = c.view();
    const uint64_t L = v.size();
    if (L < 101) return 0;
    const bool program = v.matches(0, "MZ") && L <= kind.largestProgram;
    const uint64_t bound = program ? L - 8 : std::min<uint64_t>(10, L - 8);
    c.scan(kind.signature, bound, [&](uint64_t off) -> std::optional<uint64_t> {
        const auto length = kind.measure(v, off);
        if (!length) return off + kind.signature.size();
        if (off != 0) c.emit(off, *length, kind.type, DeletingPathExtension(c.originally()));
        kind.unpack(c, v.sub(off, *length), off);
        return off + std::max<uint64_t>(*length, kind.signature.size());
    });
    return c.found();
}

// A cabinet records its size; one too small for its own header is none.
std::optional<uint64_t> MeasureCabinet(ByteView v, uint64_t off) {
    const uint64_t declared = v.u32le(off + 8).value_or(0);
    if (declared < kCabHeaderLength) return std::nullopt;
    return std::min<uint64_t>(declared, v.size() - off);
}

// A help header that records no length that fits runs to the end.
std::optional<uint64_t> MeasureHelp(ByteView v, uint64_t off) { return MeasureCHM(v, off).value_or(v.size() - off); }

}  // namespace

int quarneCAB(ExtractorCall& c) {
    static constexpr ArchiveKind kCabinets{kCabinet, "cab", UINT64_MAX, MeasureCabinet, UnpackCabinet};
    return FindArchives(c, kCabinets);
}

int quarneCHM(ExtractorCall& c) {
    // Help bundled with an installer: larger programs are not searched for it.
    static constexpr ArchiveKind kHelp{kCompiledHelp, "chm", limits::kMaxCHMExecutable, MeasureHelp, UnpackHelp};
    return FindArchives(c, kHelp);
}

}  // namespace siltra
