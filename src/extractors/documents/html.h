// Web and mail documents: pages, web addresses, RTF documents and XMP map
// positions.
#pragma once

#include "engine/extractor_call.h"

namespace siltra {

// Every HTML page in the call's buffer, named after its title; pages of a web
// archive (".mht" input) are saved decoded. Returns the pages saved.
int quarneHTML(ExtractorCall& c);
// Every web, file-transfer and mail address in the buffer (absolute, or
// relative to the last base address) gathered into one list, saved once the
// whole buffer is searched. Returns 0.
int quarneURL(ExtractorCall& c);
// Every complete seven-bit RTF document in the buffer. Returns 0.
int quarneRTF(ExtractorCall& c);
// The GPS position of the XMP packet that is the buffer, saved as a map
// bookmark. Returns 0.
int quarneXMP(ExtractorCall& c);

}  // namespace siltra
