// Handheld databases (applications, query applications and record
// databases of a palm-top organiser): saved whole with the type their
// header gives. The saver names them after the database name at the head of
// the header.
#include "extractors/stores/stores.h"

namespace siltra {

int quarnePRC(ExtractorCall& c) {
    // The scanner typed the buffer already; typing it again would read a
    // buffer of sound samples a second time.
    const std::string& type = c.sniffed();
    if (type != "prc" && type != "pqa" && type != "pdb") return 0;
    c.emit({.offset = 0, .length = c.size(), .type = type, .name = c.originally(), .number = 0});
    return 1;
}

}  // namespace siltra
