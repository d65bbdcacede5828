// Property lists of either form. Every data value goes to the scanner one
// level down, and the list is saved in its XML form. A device backup record
// (a ".mdbackup" list holding one file of a device) hands its file's bytes
// on under the file's own name, and the finds in them record the domain and
// path the device kept the file under.
#include "engine/format_table.h"
#include "engine/limits.h"
#include "engine/paths.h"
#include "engine/plist.h"
#include "extractors/stores/stores.h"

namespace siltra {
namespace {

// Bytes inside a buffer, sharing its owner: a binary list's data value is
// scanned where it lies.
class Slice final : public Buffer {
public:
    Slice(BufferPtr whole, uint64_t offset, uint64_t length)
        : whole_(std::move(whole)), view_(whole_->view().sub(offset, length)), offset_(offset) {}
    const uint8_t* data() const override { return view_.data(); }
    size_t size() const override { return view_.size(); }
    void prefetch(uint64_t offset, uint64_t length) const override { whole_->prefetch(offset_ + offset, length); }
    void dropPages(uint64_t offset, uint64_t length) const override { whole_->dropPages(offset_ + offset, length); }

private:
    BufferPtr whole_;
    ByteView view_;
    uint64_t offset_;
};

// Every data value of the list to the scanner, one level down, under the
// input's name. A binary list's values are its own bytes, each object once
// however often it is referenced; an XML list's are decoded. Values too
// short for the scanner to search are left out.
void quarnePlistLeaves(ExtractorCall& c, const PropertyList& list) {
    if (list.shape().binary) {
        for (const PlistShape::Range& r : list.shape().dataObjects) {
            if (c.stopRequested()) return;
            if (r.length >= limits::kTinyBuffer)
                c.handBack(std::make_shared<Slice>(c.data(), r.offset, r.length), c.from(), r.offset);
        }
        return;
    }
    ForEachPlistData(list.root(), [&c](ByteView bytes) {
        if (bytes.size() >= limits::kTinyBuffer && !c.stopRequested()) c.handBack(MakeBuffer(bytes), c.from(), 0);
    });
}

// "Domain" joined with "Path" as one path.
std::string JoinedPath(std::string_view domain, std::string_view path) {
    while (!domain.empty() && domain.back() == '/') domain.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (domain.empty()) return std::string(path);
    return std::string(domain) + "/" + std::string(path);
}

// A device backup record: a dictionary with the file's bytes ("Data"), its
// path on the device ("Path") and the domain it belongs to ("Domain").
// Returns whether the list was one.
bool quarneBackupRecord(ExtractorCall& c, const PropertyList& list) {
    if (!EndsWith(c.originally(), "mdbackup")) return false;
    const PlistNode record = list.root();
    const auto data = record["Data"].data();
    const auto path = record["Path"].string();
    if (!data || !path) return false;
    // A record without a domain names no place the file was known under.
    std::string origin;
    if (const auto domain = record["Domain"].string()) origin = JoinedPath(*domain, *path);
    c.handBack(MakeBuffer(*data), SafeFileNameComponent(LastPathComponent(*path)), 0, 1, {}, std::move(origin));
    return true;
}

// What reading a list came to: the files found, and whether it was a
// backup record (whose one file is scanned in its place).
struct PlistRead {
    int count = 0;
    bool backupRecord = false;
};

// "The property list NAME (in CONTAINER at OFFSET)", for the error log.
std::string ListName(const ExtractorCall& c) {
    const std::string where = c.provenance().describe();
    return "The property list " + c.from() + (where.empty() ? "" : " (" + where + ")");
}

PlistRead ReadPlist(ExtractorCall& c) {
    PlistRejection rejection;
    const auto list = PropertyList::parse(c.view(), &rejection);
    if (!list) {
        // Lists past the limits are named; bytes that are no list are common
        // (a carved or damaged file named ".plist") and pass silently.
        if (rejection.pastLimits) c.errorLog(ListName(c) + " was not read: " + rejection.reason + "\n");
        return {};
    }
    // The record's data is queued: the scanner's result for it is 0.
    if (quarneBackupRecord(c, *list)) return {.backupRecord = true};
    quarnePlistLeaves(c, *list);
    if (list->shape().xmlTextBound() > plist_limits::kMaxXMLText) {
        c.errorLog(ListName(c) + " is not saved as text: its XML form could pass " +
                   std::to_string(plist_limits::kMaxXMLText >> 20) + " MiB\n");
        return {};
    }
    const BufferPtr xml = list->xmlText();
    if (!xml || xml->size() == 0) return {};
    c.emitMade(xml, "txt", DeletingPathExtension(c.originally()), 0);
    return {.count = 1};
}

}  // namespace

int quarnePlist(ExtractorCall& c) { return ReadPlist(c).count; }

// ---- rows ----

namespace {

// Lists at any level: their data values scanned, their text saved. A
// backup record is its one file, scanned under that file's name: searched
// again in the record's own bytes, the file would be found first under the
// record's name and without the place it came from.
void PropertyListInput(ExtractorCall& c, WholeInputState& state) {
    if (state.handled) return;
    const PlistRead read = ReadPlist(c);
    state.count += read.count;
    state.textHandled = true;
    if (read.backupRecord) state.handled = true;
}

}  // namespace

FormatRow PropertyListFormat() {
    return {.type = "plist",
            .inputReaders = {{.step = 19, .inputExtensions = {"plist"}, .sniffedAs = {"plist"},
                              .whenSearching = {"ascii"}, .read = PropertyListInput, .anyLevel = true}}};
}

}  // namespace siltra
