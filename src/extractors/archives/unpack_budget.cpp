/*
 * Tracks how much unpacking an archive may still produce: take subtracts each entry's bytes from a
 * cap derived from the buffer's length, nextEntry counts entries against the entry limit, and
 * refuse logs only the first reason, after which nextEntry returns false.
 */
#include "engine/limits.h"
#include "extractors/archives/archives.h"

namespace siltra {

UnpackBudget::UnpackBudget(ExtractorCall& c, std::string archiveName, uint64_t bufferLength)
    : c_(c),
      archiveName_(std::move(archiveName)),
      cap_(limits::DecompressedOutputCap(bufferLength)),
      bytesLeft_(cap_) {}

void UnpackBudget::refuse(const std::string& what) {
    // A later refusal logs nothing, so each archive gets at most one message.
    if (exhausted_) return;
    exhausted_ = true;
    c_.errorLog("Unpacking of " + archiveName_ + " stopped: " + what +
                "; the rest of the archive was not unpacked (it is saved as found)\n");
}

bool UnpackBudget::take(uint64_t bytes) {
    if (bytes > bytesLeft_) {
        refuse("it expands to more than " + std::to_string(cap_) + " bytes");
        return false;
    }
    bytesLeft_ -= bytes;
    return true;
}

bool UnpackBudget::nextEntry() {
    if (++entries_ > limits::kMaxArchiveEntries) {
        refuse("more than " + std::to_string(limits::kMaxArchiveEntries) + " entries");
        return false;
    }
    return !exhausted_;
}

}  // namespace siltra
