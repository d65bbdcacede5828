// The JPEG extractor over arbitrary bytes, as a plain input, as an SWF input
// and in largest-only mode. Every report must lie inside its data.
#include <cstddef>
#include <cstdint>

#include "engine/quarner.h"
#include "recording_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto buffer = siltra::MakeBuffer(siltra::ByteView(data, size));
    siltra::CheckingProgress progress;
    siltra::Quarner quarner(progress);
    quarner.quarneJPEG(buffer, "/in/fuzz.bin", "/in/fuzz.bin", false);
    quarner.quarneJPEG(buffer, "/in/fuzz.swf", "/in/fuzz.swf", false);
    progress.largestOnly = true;
    quarner.quarneJPEG(buffer, "/in/fuzz.crw", "/in/fuzz.crw", false);
    return 0;
}
