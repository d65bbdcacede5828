// The pre-pass over a property list's bytes: what libplist would build from
// them, measured without building it. The binary form is walked object by
// object through its offset table, each object once; the XML form is read
// with libplist's own rules for tags, comments, quotes and text, so the two
// agree on where every element begins and ends.
#include <array>
#include <unordered_set>

#include "engine/plist.h"

namespace siltra {
namespace {

using namespace plist_limits;

// A list past a limit: rejected before it is built, with the reason.
struct PastLimits {
    std::string reason;
};
// Bytes that are no list libplist would build.
struct NotAList {
    std::string reason;
};

// ---------------------------------------------------------------- binary

// The last 32 bytes: six unused, the sizes of an offset and of an object
// reference, then three big-endian 64-bit numbers.
constexpr size_t kTrailerSize = 32;
constexpr size_t kTrailerOffsetSize = 6, kTrailerRefSize = 7, kTrailerObjects = 8, kTrailerTop = 16,
                 kTrailerTable = 24;
constexpr std::string_view kBinaryMagic = "bplist00";

// Object markers: the high nibble is the kind, the low one a size or a
// count (15: the count follows as an integer object).
enum Kind : uint8_t {
    kSimple = 0x0,  // 8 false, 9 true; null and fill make libplist give up
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kASCII = 0x5,
    kUTF16 = 0x6,
    kUID = 0x8,
    kArray = 0xA,
    kSet = 0xC,
    kDict = 0xD,
};

uint64_t ReadBE(ByteView v, uint64_t at, unsigned size) {
    if (!v.has(at, size)) throw NotAList{"a number past the end"};
    uint64_t x = 0;
    for (unsigned i = 0; i < size; ++i) x = x << 8 | v.at(at + i);
    return x;
}

// An object's subtree: its nodes, their depths below the object added up
// (the object's own is 0), its data and text bytes, and its levels.
struct Figures {
    uint64_t nodes = 0;
    uint64_t depthSum = 0;
    uint64_t data = 0;
    uint64_t text = 0;
    uint32_t height = 0;
};
// The same, as kept for each finished object; within the limits each fits.
struct Kept {
    uint64_t data, text;
    uint32_t nodes, depthSum, height;
};
static_assert(kMaxNodes <= UINT32_MAX && kMaxDepthSum <= UINT32_MAX);

class BinaryMeasure {
public:
    explicit BinaryMeasure(ByteView v) : v_(v) {}

    PlistShape run() {
        readTrailer();
        PlistShape shape;
        shape.binary = true;
        memo_.resize(objects_);
        kinds_.assign(objects_, kUnseen);
        const Figures root = walk(top_, shape);
        shape.nodes = root.nodes;
        shape.depth = root.height;
        shape.depthSum = root.depthSum + root.nodes;  // the root is at depth 1
        if (shape.depthSum > kMaxDepthSum) throw PastLimits{"its nodes lie too deep in total"};
        shape.dataBytes = root.data;
        shape.textBytes = root.text;
        return shape;
    }

private:
    // Each object's state, and once it is open, its kind.
    static constexpr uint8_t kUnseen = 0xFF, kOpenFlag = 0x10;
    // An object's header: its kind, where its content starts and its count
    // (elements, text units or bytes); scalars have a content length instead.
    struct Header {
        uint8_t kind;
        uint64_t content;
        uint64_t count;
    };
    struct Frame {
        uint64_t object;
        Header header;
        uint64_t children;  // references: dictionaries list their keys, then their values
        uint64_t next = 0;
        Figures sum = {};   // of the children finished so far
    };

    void readTrailer() {
        const uint64_t size = v_.size();
        if (size < kBinaryMagic.size() + kTrailerSize) throw NotAList{"too short for a binary list"};
        const uint64_t t = size - kTrailerSize;
        offsetSize_ = v_.at(t + kTrailerOffsetSize);
        refSize_ = v_.at(t + kTrailerRefSize);
        objects_ = ReadBE(v_, t + kTrailerObjects, 8);
        top_ = ReadBE(v_, t + kTrailerTop, 8);
        table_ = ReadBE(v_, t + kTrailerTable, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            throw NotAList{"offset or reference sizes outside 1 to 8"};
        if (objects_ == 0 || top_ >= objects_) throw NotAList{"no top object"};
        if (table_ < kBinaryMagic.size() || table_ >= t || objects_ > (t - table_) / offsetSize_)
            throw NotAList{"an offset table outside the list"};
        // Every object the tree holds is a node of it: more objects than
        // nodes allowed could only fit if some were never referenced.
        if (objects_ > kMaxNodes) throw PastLimits{"it has more than " + std::to_string(kMaxNodes) + " objects"};
    }

    // The header of object `index`; its content must end before the offset table.
    Header header(uint64_t index) const {
        const uint64_t at = ReadBE(v_, table_ + index * offsetSize_, offsetSize_);
        if (at < kBinaryMagic.size() || at >= table_) throw NotAList{"an object offset outside the objects"};
        const uint8_t marker = v_.at(at);
        const uint8_t kind = marker >> 4, low = marker & 0x0F;
        uint64_t content = at + 1;
        const uint64_t room = table_ - content;
        auto scalar = [&](uint64_t length) {
            if (length > room) throw NotAList{"an object running into the offset table"};
            return Header{kind, content, length};
        };
        switch (kind) {
            case kSimple:
                if (low != 8 && low != 9) throw NotAList{"a null or fill object"};
                return {kind, content, 0};
            case kInteger:
                if (low > 4) throw NotAList{"an integer of an unknown size"};
                return scalar(uint64_t{1} << low);
            case kReal:
                if (low != 2 && low != 3) throw NotAList{"a real of an unknown size"};
                return scalar(uint64_t{1} << low);
            case kDate:
                if (low != 3) throw NotAList{"a date of an unknown size"};
                return scalar(8);
            case kUID:
                return scalar(uint64_t{low} + 1);
            case kData:
            case kASCII:
            case kUTF16:
            case kArray:
            case kSet:
            case kDict: {
                uint64_t count = low;
                if (low == 0x0F) {
                    const uint8_t sizeMarker = v_.at(content);
                    if (content >= table_ || sizeMarker >> 4 != kInteger || (sizeMarker & 0x0F) > 3)
                        throw NotAList{"a count that is no integer"};
                    const unsigned n = 1u << (sizeMarker & 0x0F);
                    if (1 + n > room) throw NotAList{"a count running into the offset table"};
                    count = ReadBE(v_, content + 1, n);
                    content += 1 + n;
                }
                const uint64_t unit = kind == kUTF16 ? 2
                                      : kind == kArray || kind == kSet ? refSize_
                                      : kind == kDict ? 2ull * refSize_
                                                      : 1;
                // A count such as 2^62 claims more than the list holds.
                if (count > (table_ - content) / unit)
                    throw NotAList{"an object claiming more bytes than the list has"};
                return {kind, content, count};
            }
            default:
                throw NotAList{"an object of an unknown kind"};
        }
    }

    // The bytes of data and of text the tree holds for an object of its own.
    static uint64_t OwnData(const Header& h) { return h.kind == kData ? h.count : 0; }
    static uint64_t OwnText(const Header& h) {
        if (h.kind == kASCII) return h.count;
        if (h.kind == kUTF16) return 3 * h.count;  // a unit becomes up to three bytes of UTF-8
        return 0;
    }

    Frame open(uint64_t index, uint64_t level, PlistShape& shape) {
        if (level > kMaxDepth) throw PastLimits{"it nests deeper than " + std::to_string(kMaxDepth) + " levels"};
        Header h = header(index);
        kinds_[index] = static_cast<uint8_t>(h.kind | kOpenFlag);
        if (h.kind == kData && h.count > 0) shape.dataObjects.push_back({h.content, h.count});
        const uint64_t children = h.kind == kArray || h.kind == kSet ? h.count : h.kind == kDict ? 2 * h.count : 0;
        return Frame{.object = index, .header = h, .children = children};
    }

    // Adds a finished child, placed one level below `parent` at stack depth
    // `level` (the parent's), to the parent's sums, and checks the limits:
    // no subtree exceeds what its whole tree may reach.
    void add(Frame& parent, const Kept& kept, uint64_t level) const {
        const Figures child{kept.nodes, kept.depthSum, kept.data, kept.text, kept.height};
        if (level + child.height > kMaxDepth)
            throw PastLimits{"it nests deeper than " + std::to_string(kMaxDepth) + " levels"};
        Figures& s = parent.sum;
        s.nodes += child.nodes;
        s.depthSum += child.depthSum + child.nodes;
        s.data += child.data;
        s.text += child.text;
        s.height = std::max(s.height, child.height);
        if (s.nodes > kMaxNodes)
            throw PastLimits{"it expands to more than " + std::to_string(kMaxNodes) + " nodes"};
        if (s.depthSum > kMaxDepthSum) throw PastLimits{"its nodes lie too deep in total"};
        if (s.data + s.text > payloadMax_) throw PastLimits{"its shared objects repeat too many bytes"};
    }

    // Depth first from `top`, with a stack of its own: each object is read
    // once, and a shared one adds its figures again at every reference.
    Figures walk(uint64_t top, PlistShape& shape) {
        std::vector<Frame> stack;
        stack.push_back(open(top, 1, shape));
        for (;;) {
            Frame& f = stack.back();
            if (f.next < f.children) {
                const uint64_t slot = f.next++;
                const uint64_t child = ReadBE(v_, f.header.content + slot * refSize_, refSize_);
                if (child >= objects_) throw NotAList{"a reference past the last object"};
                const bool isKey = f.header.kind == kDict && slot < f.header.count;
                const uint8_t seen = kinds_[child];
                if (seen != kUnseen) {
                    if (seen & kOpenFlag) throw NotAList{"a reference loop"};
                    if (isKey && seen != kASCII && seen != kUTF16) throw NotAList{"a dictionary key that is no string"};
                    add(f, memo_[child], stack.size());
                    continue;
                }
                Frame c = open(child, stack.size() + 1, shape);
                if (isKey && c.header.kind != kASCII && c.header.kind != kUTF16)
                    throw NotAList{"a dictionary key that is no string"};
                stack.push_back(c);
                continue;
            }
            Figures done = f.sum;
            done.nodes += 1;
            done.height += 1;
            done.data += OwnData(f.header);
            done.text += OwnText(f.header);
            if (done.data + done.text > payloadMax_) throw PastLimits{"its shared objects repeat too many bytes"};
            const Kept kept{done.data, done.text, static_cast<uint32_t>(done.nodes),
                            static_cast<uint32_t>(done.depthSum), done.height};
            memo_[f.object] = kept;
            kinds_[f.object] = f.header.kind;
            stack.pop_back();
            if (stack.empty()) return done;
            add(stack.back(), kept, stack.size());
        }
    }

    ByteView v_;
    const uint64_t payloadMax_ = v_.size() + kMaxSharedBytes;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0, top_ = 0, table_ = 0;
    std::vector<Kept> memo_;
    std::vector<uint8_t> kinds_;
};

// ---------------------------------------------------------------- XML

// libplist's hash of a dictionary key (djb2 over the C string, each byte
// added as a char), and its table of 4096 chains indexed by the low bits.
uint32_t KeyHash(std::string_view key) {
    uint32_t hash = 5381;
    for (char c : key) hash = (hash << 5) + hash + static_cast<uint32_t>(static_cast<int>(c));
    return hash;
}
constexpr uint32_t kBuckets = 4096;
// A dictionary gets its table once it holds more than 500 nodes: 251 keys.
constexpr uint64_t kKeysBeforeTable = 251;

// The text of one element as libplist gathers it: its parts, and whether
// libplist rewrites any (entities, character data sections, comments).
struct Text {
    uint64_t begin = 0, end = 0;  // the last part
    uint64_t bytes = 0;           // all parts
    bool rewritten = false;
};

class XMLMeasure {
public:
    explicit XMLMeasure(ByteView v) : v_(v), end_(v.size()) {}

    PlistShape run() {
        for (;;) {
            skipSpace();
            if (pos_ >= end_) break;
            if (at(pos_) != '<') throw NotAList{"text outside the elements"};
            if (++pos_ >= end_) throw NotAList{"a tag cut off"};
            if (at(pos_) == '?') {
                findStr("?>", true);
                expect("?>");
            } else if (at(pos_) == '!') {
                special();
            } else if (!element()) {
                break;
            }
        }
        if (!haveRoot_) throw NotAList{"no element"};
        if (!done_ && !nodePath_.empty()) throw NotAList{"an element left open"};
        shape_.binary = false;
        return shape_;
    }

private:
    // A dictionary or array the next nodes go into, with what libplist's
    // search of a dictionary's keys costs so far.
    struct Container {
        bool dict;
        uint64_t keys = 0;        // keys added, repeats that may not be repeats included
        uint64_t rewritten = 0;   // keys whose final bytes are unknown here: every search may meet them
        size_t firstKey = 0;      // its plain keys in keys_ start here
        std::unique_ptr<std::array<uint32_t, kBuckets>> buckets = nullptr;  // keys per chain, once it has its table
        std::unique_ptr<std::unordered_set<std::string_view>> seen = nullptr;
    };
    struct PlainKey {
        std::string_view text;
        uint32_t hash;
    };

    uint8_t at(uint64_t i) const { return v_.at(i); }
    bool matches(uint64_t i, std::string_view s) const { return v_.matches(i, s); }

    // ---- libplist's scanning steps, quotes skipped where it skips them ----
    static bool Space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipSpace() {
        while (pos_ < end_ && Space(at(pos_))) ++pos_;
    }
    void findChar(uint8_t c, bool skipQuotes) {
        for (;;) {
            const auto hit = skipQuotes && c != '"' ? v_.findEither(c, '"', pos_) : v_.findByte(c, pos_);
            if (!hit) {
                pos_ = end_;
                return;
            }
            pos_ = *hit;
            if (at(pos_) == c) return;
            ++pos_;  // an opening quote: on past its closing one
            findChar('"', false);
            if (pos_ >= end_) return;
            ++pos_;
        }
    }
    // Moves to the first `s` (for libplist, one found at the very end counts
    // too); to the end when there is none.
    void findStr(std::string_view s, bool skipQuotes) {
        if (!skipQuotes) {
            const auto hit = v_.find(s, pos_);
            pos_ = hit ? *hit : end_;
            return;
        }
        while (pos_ < end_) {
            const auto hit = v_.findEither(static_cast<uint8_t>(s[0]), '"', pos_);
            if (!hit) {
                pos_ = end_;
                return;
            }
            pos_ = *hit;
            if (matches(pos_, s)) return;
            if (at(pos_) == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= end_) return;
            }
            ++pos_;
        }
    }
    void findNext(std::string_view chars, bool skipQuotes) {
        while (pos_ < end_) {
            if (skipQuotes && at(pos_) == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= end_) return;
            }
            if (chars.find(static_cast<char>(at(pos_))) != std::string_view::npos) return;
            ++pos_;
        }
    }
    void expect(std::string_view s) {
        if (!matches(pos_, s)) throw NotAList{"no end to a \"<" + std::string(1, s[0]) + "\" section"};
        pos_ += s.size();
    }

    // "<!--" comments and "<!DOCTYPE" declarations between elements.
    void special() {
        if (matches(pos_, "!--") && end_ - pos_ > 3) {
            pos_ += 3;
            findStr("-->", false);
            expect("-->");
        } else if (matches(pos_, "!DOCTYPE") && end_ - pos_ > 8) {
            pos_ += 8;
            bool embedded = false;
            while (pos_ < end_) {
                findNext(" \t\r\n[>", true);
                if (pos_ >= end_) throw NotAList{"a declaration cut off"};
                if (at(pos_) == '[') {
                    embedded = true;
                    break;
                }
                if (at(pos_) == '>') {
                    ++pos_;
                    break;
                }
                skipSpace();
            }
            if (embedded) {
                findStr("]>", true);
                expect("]>");
            }
        } else {
            throw NotAList{"an unknown \"<!\" section"};
        }
    }

    // The text of an element up to its closing tag, as libplist gathers it.
    Text text(std::string_view tag, uint64_t tagLength, bool skipLeadingSpace) {
        if (skipLeadingSpace) skipSpace();
        Text t;
        for (;;) {
            uint64_t p = pos_;
            findChar('<', false);
            if (pos_ >= end_) throw NotAList{"an element without its closing tag"};
            const uint64_t q = pos_;
            if (++pos_ >= end_) throw NotAList{"an element without its closing tag"};
            if (at(pos_) == '/') {
                t.begin = p, t.end = q;
                t.bytes += q - p;
                break;
            }
            if (at(pos_) != '!' || ++pos_ + 1 >= end_) throw NotAList{"a tag inside text"};
            t.rewritten = true;
            t.bytes += q - p;
            if (at(pos_) == '-' && at(pos_ + 1) == '-') {
                pos_ += 2;
                findStr("-->", false);
                expect("-->");
            } else if (at(pos_) == '[') {
                if (++pos_ + 8 >= end_ || !matches(pos_, "CDATA[")) throw NotAList{"a tag inside text"};
                pos_ += 6;
                p = pos_;
                findStr("]]>", false);
                if (!matches(pos_, "]]>")) throw NotAList{"character data without its end"};
                t.bytes += pos_ - p;
                pos_ += 3;
            } else {
                throw NotAList{"a tag inside text"};
            }
        }
        // The closing tag, compared as libplist compares it: its recorded
        // length, stopping at the end of the name's C string.
        ++pos_;
        if (pos_ + tagLength >= end_) throw NotAList{"a closing tag cut off"};
        const uint64_t named = std::min<uint64_t>(tagLength, tag.size());
        if (!matches(pos_, tag.substr(0, named)) || (named < tagLength && at(pos_ + named) != 0))
            throw NotAList{"a closing tag of another element"};
        pos_ += tagLength;
        skipSpace();
        if (pos_ >= end_ || at(pos_) != '>') throw NotAList{"a closing tag cut off"};
        ++pos_;
        const bool entities = v_.sub(t.begin, t.end - t.begin).findByte('&').has_value();
        t.rewritten = t.rewritten || entities;
        return t;
    }

    // One tag (past its "<"); false once the root is complete.
    bool element() {
        const uint64_t p = pos_;
        findNext(" \r\n\t<>", false);
        if (pos_ >= end_) throw NotAList{"a tag cut off"};
        const uint64_t tagLength = pos_ - p;
        if (at(pos_) != '>') findNext("<>", true);
        if (pos_ >= end_ || at(pos_) != '>') throw NotAList{"a tag without its \">\""};
        std::string_view tag = v_.asString().substr(p, tagLength);
        const bool empty = at(pos_ - 1) == '/';
        if (empty && pos_ - p - 1 < tagLength) tag = tag.substr(0, pos_ - p - 1);
        tag = tag.substr(0, tag.find('\0'));  // libplist compares it as a C string
        ++pos_;

        if (tag == "plist") {
            hasContent_ = false;
            if (nodePath_.empty() && haveRoot_) return false;
            if (empty) throw NotAList{"an empty plist element"};
            nodePath_.push_back("plist");
            return true;
        }
        if (tag == "/plist") {
            if (!hasContent_ || nodePath_.empty() || nodePath_.back() != "plist")
                throw NotAList{"a plist element closed out of turn"};
            nodePath_.pop_back();
            return true;
        }
        hasContent_ = true;
        if (!tag.empty() && tag[0] == '/') return close(tag.substr(1));

        const bool container = tag == "dict" || tag == "array";
        if (!container) {
            static constexpr std::string_view kScalars[] = {"integer", "real", "true", "false",
                                                            "string", "key", "data", "date"};
            if (std::find(std::begin(kScalars), std::end(kScalars), tag) == std::end(kScalars))
                throw NotAList{"an unknown element"};
            if (!empty) {
                const Text t = text(tag, tagLength, tag != "string" && tag != "key");
                (tag == "data" ? shape_.dataBytes : shape_.textBytes) += t.bytes;
                if (tag == "key" && !keyPending_ && !containers_.empty() && containers_.back().dict) {
                    keyPending_ = true;
                    pendingKey_ = t;
                    return true;
                }
            }
        }
        add(container, tag == "dict", empty);
        keyPending_ = false;
        return !done_;
    }

    // A new node, attached as libplist attaches it.
    void add(bool container, bool dict, bool empty) {
        const uint64_t depth = containers_.size() + 1;
        if (!haveRoot_) {
            haveRoot_ = true;
            count(depth, 1);
            if (!container) {
                done_ = true;
                return;
            }
            containers_.push_back(Container{.dict = dict});
            // An empty root still takes what follows: libplist makes it the
            // parent before it sees that nothing is left open.
            if (!empty) nodePath_.push_back(dict ? "dict" : "array");
            return;
        }
        Container& parent = containers_.back();
        if (parent.dict) {
            if (!keyPending_) throw NotAList{"a dictionary value without its key"};
            // The key and its value; a repeated key keeps its node, and the
            // value it had stays counted (the figures bound the tree).
            count(depth, insertKey(parent) ? 2 : 1);
        } else {
            count(depth, 1);
        }
        if (container && !empty) {
            Container c{.dict = dict, .firstKey = keys_.size()};
            nodePath_.push_back(dict ? "dict" : "array");
            containers_.push_back(std::move(c));
        }
    }

    void count(uint64_t depth, uint64_t nodes) {
        if (depth > kMaxDepth) throw PastLimits{"it nests deeper than " + std::to_string(kMaxDepth) + " levels"};
        shape_.depth = std::max<uint32_t>(shape_.depth, static_cast<uint32_t>(depth));
        shape_.nodes += nodes;
        shape_.depthSum += depth * nodes;
        if (shape_.nodes > kMaxNodes)
            throw PastLimits{"it expands to more than " + std::to_string(kMaxNodes) + " nodes"};
        if (shape_.depthSum > kMaxDepthSum) throw PastLimits{"its nodes lie too deep in total"};
    }

    // libplist looks the key up among the dictionary's keys (one by one, or
    // in its chain of the table) before it adds it; a repeated key's value
    // is replaced in place, found and put back by walking the children.
    // Returns whether the key may be a new one.
    bool insertKey(Container& d) {
        const std::string_view raw = v_.asString().substr(pendingKey_.begin, pendingKey_.end - pendingKey_.begin);
        const std::string_view key = raw.substr(0, raw.find('\0'));
        const bool plain = !pendingKey_.rewritten;
        const uint64_t length = plain ? key.size() : pendingKey_.bytes;
        const uint32_t hash = plain ? KeyHash(key) : 0;
        // The keys one search may compare with, and one compare's bytes.
        uint64_t compared = d.keys;
        if (d.buckets && plain) compared = (*d.buckets)[hash % kBuckets] + d.rewritten;
        // With the table, adding the key searches its chain once more.
        charge(compared * (length + 1) * (d.buckets ? 2 : 1));

        bool repeated = !plain;  // a rewritten key may repeat any other
        if (plain) {
            if (d.seen) {
                repeated = d.seen->count(key) != 0;
            } else {
                for (size_t i = d.firstKey; i < keys_.size() && !repeated; ++i) repeated = keys_[i].text == key;
            }
        }
        if (repeated) charge(4 * d.keys);  // the old value found and the new one put in its place
        if (plain && repeated) return false;
        ++d.keys;
        if (!plain) {
            ++d.rewritten;
        } else {
            keys_.push_back({key, hash});
            if (d.buckets) {
                ++(*d.buckets)[hash % kBuckets];
                d.seen->insert(key);
            }
        }
        if (!d.buckets && d.keys >= kKeysBeforeTable) {
            d.buckets = std::make_unique<std::array<uint32_t, kBuckets>>();
            d.buckets->fill(0);
            d.seen = std::make_unique<std::unordered_set<std::string_view>>();
            for (size_t i = d.firstKey; i < keys_.size(); ++i) {
                ++(*d.buckets)[keys_[i].hash % kBuckets];
                d.seen->insert(keys_[i].text);
            }
        }
        return true;
    }

    void charge(uint64_t work) {
        shape_.keyWork += work;
        if (shape_.keyWork > kMaxKeyWork) throw PastLimits{"its dictionaries' keys would take too long to file"};
    }

    bool close(std::string_view name) {
        keyPending_ = false;
        if (nodePath_.empty() || nodePath_.back() != name) throw NotAList{"an element closed out of turn"};
        nodePath_.pop_back();
        if (containers_.empty()) throw NotAList{"an element closed out of turn"};
        keys_.resize(containers_.back().firstKey);
        containers_.pop_back();
        if (containers_.empty()) done_ = true;
        return !done_;
    }

    ByteView v_;
    uint64_t pos_ = 0;
    const uint64_t end_;
    PlistShape shape_;
    bool haveRoot_ = false, done_ = false, hasContent_ = false;
    bool keyPending_ = false;
    Text pendingKey_;
    std::vector<std::string_view> nodePath_;  // "plist", "dict", "array": the tags awaiting their close
    std::vector<Container> containers_;       // the nodes' parents, the root first
    std::vector<PlainKey> keys_;              // the plain keys of the open dictionaries, innermost last
};

}  // namespace

uint64_t PlistShape::xmlTextBound() const {
    // Data in base64 lines of at least 9 bytes behind at most 8 tabs; text
    // with every byte escaped ("&amp;"); each node indented by its depth
    // (a container's closing tag too, a UID's key and value one deeper) in
    // tags of its kind, a number or a date between them.
    return 3 * dataBytes + 5 * textBytes + 4 * depthSum + 96 * nodes + 512;
}

std::optional<PlistShape> MeasurePlist(ByteView bytes, PlistRejection* rejection) {
    try {
        if (bytes.size() > kMaxBytes) throw PastLimits{"it is 4 GiB or longer"};
        return bytes.matches(0, kBinaryMagic) ? BinaryMeasure(bytes).run() : XMLMeasure(bytes).run();
    } catch (const PastLimits& e) {
        if (rejection) *rejection = {true, e.reason};
    } catch (const NotAList& e) {
        if (rejection) *rejection = {false, e.reason};
    }
    return std::nullopt;
}

}  // namespace siltra
