// The PDF object model: dictionaries, streams, arrays, strings, names,
// numbers, booleans, null, indirect objects and references. The objects of
// one document live in one PDFArena and are freed with it, so the cycles that
// references make cost nothing to release. Strings and names keep their raw
// bytes (delimiters and escapes as written), so they are written back
// byte for byte; stream bodies are views into the document's bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/byte_view.h"

namespace siltra {

class PDFArchiver;
class PDFArena;
class PDFIndirectObject;

// Object number to indirect object: what a document's cross-reference tables
// list, or what a document being built for writing holds.
using PDFCatalog = std::map<uint64_t, PDFIndirectObject*>;

// Where a deep copy goes: the new catalog, the arena that owns the copies,
// and the renumbering map from source object numbers to the copies so far.
struct PDFCopyTarget {
    PDFArena& arena;
    PDFCatalog& catalog;
    std::unordered_map<uint64_t, PDFIndirectObject*> renumbering;
};

enum class PDFKind { Dictionary, Stream, Reference, IndirectObject, Array, String, Name, Integer, Real, Bool, Null };

class PDFObject {
public:
    explicit PDFObject(PDFKind kind) : kind_(kind) {}
    virtual ~PDFObject() = default;
    PDFObject(const PDFObject&) = delete;
    PDFObject& operator=(const PDFObject&) = delete;

    PDFKind kind() const { return kind_; }
    // Raw text of a name or string; none for the rest.
    virtual std::optional<std::string_view> stringValue() const { return std::nullopt; }
    // Integer value; references and indirect objects answer for their value.
    virtual int64_t longValue() const { return 0; }
    int intValue() const { return static_cast<int>(static_cast<uint32_t>(longValue())); }
    // Debug text.
    virtual std::string description() const = 0;
    // Writes the object's PDF text.
    virtual void encodeWithCoder(PDFArchiver& coder) const = 0;
    // The copy of this object in `target`, with everything it references;
    // none when it cannot be copied (an unresolved reference, too deep).
    virtual PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const = 0;

    // Parses one object from text with no catalog (references stay unresolved).
    static PDFObject* objectWithString(std::string_view text, PDFArena& arena);

private:
    PDFKind kind_;
};

// Owns every object of one document (or one document being built).
class PDFArena {
public:
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        objects_.push_back(std::move(owned));
        return raw;
    }
    // Keeps bytes alive for as long as the arena (content made while writing).
    std::string_view keep(std::string bytes) { return texts_.emplace_back(std::move(bytes)); }
    size_t size() const { return objects_.size(); }

private:
    std::vector<std::unique_ptr<PDFObject>> objects_;
    std::deque<std::string> texts_;
};

class PDFDictionary : public PDFObject {
public:
    PDFDictionary() : PDFObject(PDFKind::Dictionary) {}
    explicit PDFDictionary(std::map<std::string, PDFObject*> entries)
        : PDFObject(PDFKind::Dictionary), dictionary_(std::move(entries)) {}

    const std::map<std::string, PDFObject*>& dictionary() const { return dictionary_; }
    PDFObject* objectForKey(std::string_view key) const;
    void setObject(PDFObject* value, std::string key) { dictionary_[std::move(key)] = value; }
    void removeObjectForKey(std::string_view key);
    std::optional<std::string_view> stringForKey(std::string_view key) const;
    // Entries of `other` replace same-named ones.
    void addEntriesFromDictionary(const PDFDictionary& other);

    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

protected:
    PDFDictionary(PDFKind kind, std::map<std::string, PDFObject*> entries)
        : PDFObject(kind), dictionary_(std::move(entries)) {}
    void encodeEntries(PDFArchiver& coder, bool realLength, size_t length) const;
    std::map<std::string, PDFObject*> dictionary_;
};

// A dictionary with its body: the bytes exactly as stored (still filtered),
// a view into bytes that outlive the object (the document's buffer, or text
// kept by the arena).
class PDFStream final : public PDFDictionary {
public:
    PDFStream(std::map<std::string, PDFObject*> entries, ByteView data)
        : PDFDictionary(PDFKind::Stream, std::move(entries)), data_(data) {}
    ByteView data() const { return data_; }

    std::string description() const override;
    // Writes the body's real byte count as /Length.
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    ByteView data_;
};

class PDFIndirectObject final : public PDFObject {
public:
    PDFIndirectObject(uint64_t objectID, uint64_t generation, uint64_t offset)
        : PDFObject(PDFKind::IndirectObject), objectID_(objectID), generation_(generation), offset_(offset) {}
    uint64_t objectID() const { return objectID_; }
    uint64_t generation() const { return generation_; }
    uint64_t offset() const { return offset_; }
    PDFObject* object() const { return object_; }
    void setObject(PDFObject* object) { object_ = object; }

    int64_t longValue() const override;
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    uint64_t objectID_, generation_, offset_;
    PDFObject* object_ = nullptr;
};

class PDFIndirectObjectReference final : public PDFObject {
public:
    PDFIndirectObjectReference(uint64_t objectID, uint64_t generation)
        : PDFObject(PDFKind::Reference), objectID_(objectID), generation_(generation) {}
    uint64_t objectID() const { return objectID_; }
    uint64_t generation() const { return generation_; }
    void setObjectID(uint64_t id) { objectID_ = id; }
    // The value of the indirect object it resolved to. Read through the
    // indirect object, so a reference resolved while its target still held
    // the cycle placeholder sees the parsed value.
    PDFObject* referencedObject() const;
    void setReferencedObject(PDFObject* object);
    PDFIndirectObject* referencedIndirectObject() const { return referencedIndirectObject_; }
    void setReferencedIndirectObject(PDFIndirectObject* object) { referencedIndirectObject_ = object; }

    int64_t longValue() const override;
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    uint64_t objectID_, generation_;
    PDFObject* referencedObject_ = nullptr;
    PDFIndirectObject* referencedIndirectObject_ = nullptr;
};

class PDFArray final : public PDFObject {
public:
    PDFArray() : PDFObject(PDFKind::Array) {}
    explicit PDFArray(std::vector<PDFObject*> elements) : PDFObject(PDFKind::Array), array_(std::move(elements)) {}
    const std::vector<PDFObject*>& array() const { return array_; }
    void append(PDFObject* object) { array_.push_back(object); }

    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    std::vector<PDFObject*> array_;
};

// A literal "(...)" or hexadecimal "<...>" string: its raw bytes.
class PDFString final : public PDFObject {
public:
    explicit PDFString(std::string raw) : PDFObject(PDFKind::String), string_(std::move(raw)) {}
    const std::string& string() const { return string_; }
    std::optional<std::string_view> stringValue() const override { return std::string_view(string_); }
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    std::string string_;
};

// A name with its slash, "#xx" escapes as written.
class PDFName final : public PDFObject {
public:
    explicit PDFName(std::string raw) : PDFObject(PDFKind::Name), name_(std::move(raw)) {}
    const std::string& name() const { return name_; }
    std::optional<std::string_view> stringValue() const override { return std::string_view(name_); }
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    std::string name_;
};

class PDFInteger final : public PDFObject {
public:
    explicit PDFInteger(int64_t value) : PDFObject(PDFKind::Integer), value_(value) {}
    int64_t longValue() const override { return value_; }
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    int64_t value_;
};

class PDFReal final : public PDFObject {
public:
    explicit PDFReal(double value) : PDFObject(PDFKind::Real), value_(value) {}
    double doubleValue() const { return value_; }
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    double value_;
};

class PDFBool final : public PDFObject {
public:
    explicit PDFBool(bool value) : PDFObject(PDFKind::Bool), value_(value) {}
    bool boolValue() const { return value_; }
    std::string description() const override;
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;

private:
    bool value_;
};

// The keyword null: an array element or a value of its own.
class PDFNull final : public PDFObject {
public:
    PDFNull() : PDFObject(PDFKind::Null) {}
    std::string description() const override { return "PDFNull"; }
    void encodeWithCoder(PDFArchiver& coder) const override;
    PDFObject* deepCopyWithCatalog(PDFCopyTarget& target, int depth) const override;
};

// Follows references and indirect objects (a bounded number of steps) to the
// value they stand for; null when there is none or the chain loops.
const PDFObject* ResolvePDFValue(const PDFObject* object);
// Typed views of a resolved value; null when it is of another kind.
const PDFStream* AsPDFStream(const PDFObject* object);
const PDFDictionary* AsPDFDictionary(const PDFObject* object);  // streams too
const PDFName* AsPDFName(const PDFObject* object);

// The growable output a document is written to.
class PDFArchiver {
public:
    PDFArchiver() { data_.reserve(1000); }
    void encodeBytes(const void* bytes, size_t length);
    void encode(std::string_view text) { encodeBytes(text.data(), text.size()); }
    uint64_t writePosition() const { return data_.size(); }
    // The bytes written; the archiver is empty afterwards.
    std::string archiverData() { return std::move(data_); }

private:
    std::string data_;
};

}  // namespace siltra
