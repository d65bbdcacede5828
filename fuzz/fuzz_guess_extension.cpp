/*
 * Runs the extension guesser and the PDF and PDB header checks over arbitrary bytes, ignoring
 * their results.
 */
#include <cstddef>
#include <cstdint>

#include "engine/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const siltra::ByteView v(data, size);
    (void)siltra::GuessExtension(v);
    (void)siltra::IsPDFCode(v);
    (void)siltra::ReasonablePDBHeader(v);
    return 0;
}
