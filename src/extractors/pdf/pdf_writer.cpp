// Writing objects as PDF text. Names and strings go out as the raw bytes they
// were read as; a stream's /Length is the byte count of the body written.
#include <cinttypes>
#include <cstdio>

#include "extractors/pdf/pdf_objects.h"

namespace siltra {

namespace {

// snprintf returns the length the whole text would need, so a longer text is cut to the 511 bytes
// that fit the buffer; an error or an empty result writes nothing.
void EncodeFormat(PDFArchiver& coder, const char* format, auto... args) {
    char text[512];  // room for "%f" of the largest double
    const int n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0) coder.encodeBytes(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

void PDFArchiver::encodeBytes(const void* bytes, size_t length) {
    // When this write would pass the capacity, room is reserved for it plus 1000 bytes more, so
    // the short writes that usually follow need no new allocation each.
    if (data_.size() + length > data_.capacity()) data_.reserve(data_.size() + length + 1000);
    data_.append(static_cast<const char*>(bytes), length);
}

// With realLength, a stored /Length is replaced in place by `length`; a dictionary without one
// gets it added after the other entries. For example, a 42-byte body gives "/Length 42 ".
void PDFDictionary::encodeEntries(PDFArchiver& coder, bool realLength, size_t length) const {
    bool lengthWritten = false;
    for (const auto& [key, value] : dictionary_) {
        if (realLength && key == "/Length") {
            EncodeFormat(coder, "/Length %zu ", length);
            lengthWritten = true;
            continue;
        }
        coder.encode(key);
        coder.encode(" ");
        // A null value is written as "null" so the key still has a value after it.
        if (value) value->encodeWithCoder(coder);
        else coder.encode("null");
        coder.encode(" ");
    }
    if (realLength && !lengthWritten) EncodeFormat(coder, "/Length %zu ", length);
}

void PDFDictionary::encodeWithCoder(PDFArchiver& coder) const {
    coder.encode("<< ");
    encodeEntries(coder, false, 0);
    coder.encode(" >>");
}

void PDFStream::encodeWithCoder(PDFArchiver& coder) const {
    coder.encode("<< ");
    // The length passed is the size of the body written below, never a value stored in the
    // dictionary.
    encodeEntries(coder, true, data_.size());
    coder.encode(">>\nstream\n");
    coder.encodeBytes(data_.data(), data_.size());
    coder.encode("endstream");
}

void PDFArray::encodeWithCoder(PDFArchiver& coder) const {
    coder.encode("[ ");
    for (const PDFObject* element : array_) {
        if (element) element->encodeWithCoder(coder);
        else coder.encode("null");
        coder.encode(" ");
    }
    coder.encode("]");
}

void PDFIndirectObject::encodeWithCoder(PDFArchiver& coder) const {
    // For example, object 7 of generation 0 opens with "7 0 obj"; a null object_ leaves the body
    // between the two lines empty.
    EncodeFormat(coder, "%" PRIu64 " %" PRIu64 " obj\n", objectID_, generation_);
    if (object_) object_->encodeWithCoder(coder);
    coder.encode("\nendobj\n");
}

void PDFIndirectObjectReference::encodeWithCoder(PDFArchiver& coder) const {
    EncodeFormat(coder, "%" PRIu64 " %" PRIu64 " R", objectID_, generation_);
}

void PDFString::encodeWithCoder(PDFArchiver& coder) const { coder.encode(string_); }
void PDFName::encodeWithCoder(PDFArchiver& coder) const { coder.encode(name_); }
void PDFInteger::encodeWithCoder(PDFArchiver& coder) const { EncodeFormat(coder, "%" PRId64, value_); }
// "%f" always writes six decimals: 0.5 becomes "0.500000".
void PDFReal::encodeWithCoder(PDFArchiver& coder) const { EncodeFormat(coder, "%f", value_); }
void PDFBool::encodeWithCoder(PDFArchiver& coder) const { coder.encode(value_ ? "true" : "false"); }
// Written, so that a null element or value keeps its place.
void PDFNull::encodeWithCoder(PDFArchiver& coder) const { coder.encode("null"); }

}  // namespace siltra
