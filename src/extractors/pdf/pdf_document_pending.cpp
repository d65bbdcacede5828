// Placeholder until the image extractor is merged: replaced by the image
// extractor. Finds nothing.
#include "extractors/pdf/pdf_document.h"

namespace siltra {

int QuarnePDFDocument(const BufferPtr&, QuarnerProgress&, const std::string&, const std::string&, bool, bool) {
    return 0;
}

}  // namespace siltra
