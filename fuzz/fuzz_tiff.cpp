// The TIFF walker over arbitrary bytes, with and without raw recovery.
#include <cstddef>
#include <cstdint>

#include "engine/quarner.h"
#include "recording_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto buffer = siltra::MakeBuffer(siltra::ByteView(data, size));
    siltra::CheckingProgress progress;
    siltra::Quarner quarner(progress);
    quarner.quarneTIFF(buffer, "/in/fuzz.bin", "/in/fuzz.bin", false);
    quarner.quarneTIFF(buffer, "/in/fuzz.nef", "/in/fuzz.nef", true);
    return 0;
}
