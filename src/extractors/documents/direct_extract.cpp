// Inputs that are converted whole by a reader of their own, chosen by name.
#include "engine/paths.h"
#include "engine/quarner.h"
#include "engine/sniff.h"

namespace siltra {

int Quarner::quarneDirectExtract(const BufferPtr& data, const std::string& from, const std::string& originally) {
    const std::string name = LastPathComponent(from);
    if (name == "Thumb64.data" || name == "Thumb32.data" || name == "Thumb32Segment.data" ||
        name == "Thumb64Segment.data")
        return quarneThumbsFromIPhoto(data, from, originally);
    if (LowerExtension(from) == "icns") return quarneIcns(data, from, originally);
    if (LowerExtension(originally) == "xmp") return quarneXMP(data, from, originally);
    return 0;
}

}  // namespace siltra
