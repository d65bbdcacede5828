// Salvaging readable text from any bytes: the text is read word by word,
// each word judged by its letters and by a running confidence, and the words
// that read as text are kept with their separators.
#pragma once

#include <cstdint>

#include "engine/buffer.h"
#include "engine/extractor_call.h"
#include "engine/legal_text.h"  // IsLegalASCII, IsDataHeaderLegalASCII, IsDataLegalASCII
#include "engine/quarner_progress.h"

namespace siltra {

// The readable text of the buffer: UTF-16 text saved as UTF-8, any other
// input cleaned of what does not read as text and saved under the share of
// it kept ("name(NN% copy)"), or as it stands when it is all text.
int quarneASCII(ExtractorCall& c);

// Whether a word of 2 to 128 bytes reads as text. `context` is the number of
// separators directly around it (0 to 2), `confidence` how much the words
// before it read as text (0 to 1): short words and mixed letters, digits
// and symbols count only in text already trusted.
bool WordMakesSense(ByteView word, int context, double confidence);

// The readable text of `data`: words that read as text with the separators
// that end them (NUL, backspace and byte 128 written as blanks), a rejected
// word kept when the word after it is accepted, a line feed where more than
// 64 bytes were left out. In works-suite mode a NUL between two printable
// bytes (UTF-16 text) is skipped. When that keeps more than 95% of the
// input, the input is only stripped of control bytes (ASCII8BitLegalize)
// instead. `removed` gets the bytes dropped. Null when `controller` asks to
// stop; long outputs live in the private temporary folder.
BufferPtr ASCIILegalize2(ByteView data, bool worksSuiteMode, uint64_t& removed,
                         const QuarnerProgress* controller = nullptr);

// `data` keeping every legal text byte and every byte above 127; a NUL
// between two kept bytes becomes a line feed, other control bytes are
// dropped and counted in `removed`.
BufferPtr ASCII8BitLegalize(ByteView data, uint64_t& removed);

}  // namespace siltra
