// Inputs that are converted whole by a reader of their own, chosen by name.
#include "engine/quarner.h"
#include "engine/sniff.h"

namespace siltra {

int Quarner::quarneDirectExtract(const BufferPtr& data, const std::string& from, const std::string& originally) {
    if (LowerExtension(from) == "icns") return quarneIcns(data, from, originally);
    return 0;
}

}  // namespace siltra
