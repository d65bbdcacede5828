// PDF objects: look-ups, debug texts and the deep copy into a new catalog.
#include "extractors/pdf/pdf_objects.h"

#include <cinttypes>
#include <cstdio>

#include "engine/diagnostics.h"
#include "engine/limits.h"
#include "engine/text_encoding.h"

namespace siltra {

namespace {

std::string Format(const char* format, auto... args) {
    char text[512];  // room for "%f" of the largest double
    const int n = std::snprintf(text, sizeof text, format, args...);
    // snprintf returns the length it would have written, so a longer text is cut to the 511 bytes
    // that fit, and a negative result (a format error) gives an empty string.
    return std::string(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// Raw bytes shown as text; bytes that are not UTF-8 show as none, as the
// debug texts of names and strings do.
std::string DebugText(std::string_view raw) { return IsValidUTF8(raw) ? std::string(raw) : "(null)"; }

}  // namespace

// --- look-ups ---

PDFObject* PDFDictionary::objectForKey(std::string_view key) const {
    // The map's comparator is not transparent, so the key must become a std::string to search. A
    // missing key and a key stored with a null value both give null.
    const auto it = dictionary_.find(std::string(key));
    return it == dictionary_.end() ? nullptr : it->second;
}

// Erasing a key that is not there does nothing.
void PDFDictionary::removeObjectForKey(std::string_view key) { dictionary_.erase(std::string(key)); }

std::optional<std::string_view> PDFDictionary::stringForKey(std::string_view key) const {
    const PDFObject* value = objectForKey(key);
    // References are not followed: a reference, like any value that is not a name or string, gives
    // none, the same as a missing key.
    return value ? value->stringValue() : std::nullopt;
}

void PDFDictionary::addEntriesFromDictionary(const PDFDictionary& other) {
    // Only the pointers are shared; the values themselves are not copied.
    for (const auto& [key, value] : other.dictionary_) dictionary_[key] = value;
}

PDFObject* PDFIndirectObjectReference::referencedObject() const {
    // The stored referencedObject_ counts only when no indirect object has been set.
    return referencedIndirectObject_ ? referencedIndirectObject_->object() : referencedObject_;
}

void PDFIndirectObjectReference::setReferencedObject(PDFObject* object) {
    // A self-reference is only logged and then stored. ResolvePDFValue's step bound ends the loop
    // it makes.
    if (object == this) DebugLog("No Way\n");
    referencedObject_ = object;
}

const PDFObject* ResolvePDFValue(const PDFObject* object) {
    // Each step removes one reference or one indirect-object wrapper. For example, reference, then
    // indirect object, then integer returns the integer on the third pass.
    for (int step = 0; object && step < limits::kMaxPDFReferenceChain; ++step) {
        if (object->kind() == PDFKind::Reference)
            object = static_cast<const PDFIndirectObjectReference*>(object)->referencedObject();
        else if (object->kind() == PDFKind::IndirectObject)
            object = static_cast<const PDFIndirectObject*>(object)->object();
        else
            return object;
    }
    // Reached when a step meets null, and also when the chain is longer than
    // kMaxPDFReferenceChain.
    return nullptr;
}

int64_t PDFIndirectObject::longValue() const {
    // A missing or looping chain gives 0, as does a resolved value that is not a number.
    const PDFObject* value = ResolvePDFValue(this);
    return value ? value->longValue() : 0;
}

int64_t PDFIndirectObjectReference::longValue() const {
    const PDFObject* value = ResolvePDFValue(this);
    return value ? value->longValue() : 0;
}

const PDFStream* AsPDFStream(const PDFObject* object) {
    object = ResolvePDFValue(object);
    return object && object->kind() == PDFKind::Stream ? static_cast<const PDFStream*>(object) : nullptr;
}

const PDFDictionary* AsPDFDictionary(const PDFObject* object) {
    object = ResolvePDFValue(object);
    // The cast is valid for streams because PDFStream derives from PDFDictionary.
    return object && (object->kind() == PDFKind::Dictionary || object->kind() == PDFKind::Stream)
               ? static_cast<const PDFDictionary*>(object)
               : nullptr;
}

const PDFName* AsPDFName(const PDFObject* object) {
    object = ResolvePDFValue(object);
    return object && object->kind() == PDFKind::Name ? static_cast<const PDFName*>(object) : nullptr;
}

// --- debug texts ---

std::string PDFDictionary::description() const {
    std::string text = "PDFDictionary<<\n";
    // The map keeps keys in byte order, so the text is the same on every run.
    for (const auto& [key, value] : dictionary_)
        text += " (" + DebugText(key) + " , " + (value ? value->description() : "(null)") + ") \n";
    return text + ">>\n";
}

std::string PDFStream::description() const {
    std::string entries;
    for (const auto& [key, value] : dictionary_)
        entries += " (" + DebugText(key) + " , " + (value ? value->description() : "(null)") + ") \n";
    // Only the body's byte count is shown, never its bytes.
    return "PDFStream<<\n" + entries + ">>\nStream data(" + std::to_string(data_.size()) + " bytes)\n";
}

std::string PDFArray::description() const {
    std::string text = "PDFArray[\n";
    for (const PDFObject* element : array_) text += " " + (element ? element->description() : "(null)") + " \n";
    return text + "]\n";
}

std::string PDFIndirectObject::description() const {
    // The order printed is offset, number, generation, which is not the constructor's order.
    return Format("PDFIndirectObject(%" PRIu64 " %" PRIu64 " %" PRIu64 "){", offset_, objectID_, generation_) +
           (object_ ? object_->description() : "(null)") + "\n}\n";
}

std::string PDFIndirectObjectReference::description() const {
    return Format("PDFIndirectObjectReference(%" PRIu64 " %" PRIu64 ")", objectID_, generation_);
}

std::string PDFString::description() const { return "PDFString(" + DebugText(string_) + ")"; }
std::string PDFName::description() const { return "PDFName(" + DebugText(name_) + ")"; }
std::string PDFInteger::description() const { return Format("PDFInteger(%" PRId64 ")", value_); }
// %f shows six decimals, so very small values print as 0.000000.
std::string PDFReal::description() const { return Format("PDFReal(%f)", value_); }
std::string PDFBool::description() const { return Format("PDFBool(%i)", value_ ? 1 : 0); }

// --- deep copy ---
// Copies are numbered in the order the copy first meets them: a new object
// takes the next free number of the new catalog and enters the renumbering
// map before its content is copied, so cycles end at it.

PDFObject* PDFIndirectObject::deepCopyWithCatalog(PDFCopyTarget& target, int depth) const {
    // The map is keyed by object number alone. A source object met twice, or again through a
    // cycle, gives the same copy.
    if (const auto it = target.renumbering.find(objectID_); it != target.renumbering.end()) return it->second;
    // The depth check comes after the lookup, so an object copied already is returned even when
    // deep.
    if (depth > limits::kMaxPDFNesting) return nullptr;
    // The copy takes one past the highest number so far. For a catalog {1, 2, 5} that is 6; an
    // empty catalog starts at 1.
    const uint64_t number = target.catalog.empty() ? 1 : target.catalog.rbegin()->first + 1;
    auto* copy = target.arena.make<PDFIndirectObject>(number, 0, 0);
    target.catalog[number] = copy;
    // The copy is registered before its content is copied, so a cycle leading back here stops at
    // the lookup above.
    target.renumbering[objectID_] = copy;
    // If the value cannot be copied, the numbered object stays in the catalog empty.
    if (object_)
        if (PDFObject* value = object_->deepCopyWithCatalog(target, depth + 1)) copy->setObject(value);
    return copy;
}

PDFObject* PDFIndirectObjectReference::deepCopyWithCatalog(PDFCopyTarget& target, int depth) const {
    const PDFObject* referenced = referencedObject();
    // Copying needs the indirect object itself: its number is what the renumbering map knows.
    if (!referenced || !referencedIndirectObject_) {
        DebugLog("deepCopyWithCatalog failed: missing referenced object\n");
        return nullptr;
    }
    // A reference to a number is replaced by the number.
    if (referenced->kind() == PDFKind::Integer) return target.arena.make<PDFInteger>(referenced->longValue());
    // The static_cast below holds because an indirect object's copy is always a PDFIndirectObject
    // or null.
    PDFObject* copied = referencedIndirectObject_->deepCopyWithCatalog(target, depth + 1);
    if (!copied) return nullptr;
    auto* copy = static_cast<PDFIndirectObject*>(copied);
    // The new reference carries the copy's new number and generation 0.
    auto* reference = target.arena.make<PDFIndirectObjectReference>(copy->objectID(), copy->generation());
    // A copy still being filled further up the call chain (a cycle) has no value yet. The
    // reference to it then keeps only its number and stays unresolved.
    if (copy->object()) {
        reference->setReferencedObject(copy->object());
        reference->setReferencedIndirectObject(copy);
    }
    return reference;
}

namespace {

std::map<std::string, PDFObject*> CopyEntries(const std::map<std::string, PDFObject*>& entries,
                                              PDFCopyTarget& target, int depth) {
    std::map<std::string, PDFObject*> copies;
    for (const auto& [key, value] : entries)
        if (PDFObject* copy = value ? value->deepCopyWithCatalog(target, depth + 1) : nullptr) copies.emplace(key, copy);
    return copies;
}

}  // namespace

PDFObject* PDFDictionary::deepCopyWithCatalog(PDFCopyTarget& target, int depth) const {
    if (depth > limits::kMaxPDFNesting) return nullptr;
    // No depth is added here; CopyEntries adds one for each value.
    return target.arena.make<PDFDictionary>(CopyEntries(dictionary_, target, depth));
}

PDFObject* PDFStream::deepCopyWithCatalog(PDFCopyTarget& target, int depth) const {
    if (depth > limits::kMaxPDFNesting) return nullptr;
    // The body stays a view: the source document outlives the copy's writing.
    return target.arena.make<PDFStream>(CopyEntries(dictionary_, target, depth), data_);
}

PDFObject* PDFArray::deepCopyWithCatalog(PDFCopyTarget& target, int depth) const {
    if (depth > limits::kMaxPDFNesting) return nullptr;
    std::vector<PDFObject*> copies;
    copies.reserve(array_.size());
    for (const PDFObject* element : array_)
        if (PDFObject* copy = element ? element->deepCopyWithCatalog(target, depth + 1) : nullptr) copies.push_back(copy);
    return target.arena.make<PDFArray>(std::move(copies));
}

// Scalars hold no references, so depth plays no part and no limit applies.
PDFObject* PDFString::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFString>(string_); }
PDFObject* PDFName::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFName>(name_); }
PDFObject* PDFInteger::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFInteger>(value_); }
PDFObject* PDFReal::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFReal>(value_); }
PDFObject* PDFBool::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFBool>(value_); }
PDFObject* PDFNull::deepCopyWithCatalog(PDFCopyTarget& target, int) const { return target.arena.make<PDFNull>(); }

}  // namespace siltra
