// The image extractor for a buffer that is itself a PDF document: every image
// of the document becomes a one-page PDF of its own.
#pragma once

#include <string>

#include "engine/buffer.h"
#include "engine/quarner_progress.h"

namespace siltra {

int QuarnePDFDocument(const BufferPtr& data, QuarnerProgress& controller, const std::string& path,
                      const std::string& originally, bool avoidDuplicates, bool saveTiffCopy);

}  // namespace siltra
