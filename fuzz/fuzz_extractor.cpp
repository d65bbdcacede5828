// One extractor (chosen at build time) over arbitrary bytes; every report
// must lie inside its data.
#include <cstddef>
#include <cstdint>

#include "engine/quarner.h"
#include "recording_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto buffer = siltra::MakeBuffer(siltra::ByteView(data, size));
    siltra::CheckingProgress progress;
    siltra::Quarner quarner(progress);
    quarner.SILTRA_FUZZ_EXTRACTOR(buffer, "/in/fuzz.bin", "/in/fuzz.bin");
    return 0;
}
