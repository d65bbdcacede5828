// Handheld databases (applications, query applications and record
// databases of a palm-top organiser): saved whole with the type their
// header gives. The saver names them after the database name at the head of
// the header.
#include "engine/sniff.h"
#include "extractors/stores/stores.h"

namespace siltra {

int quarnePRC(ExtractorCall& c) {
    const std::string type = GuessExtension(c.view());
    if (type != "prc" && type != "pqa" && type != "pdb") return 0;
    c.emit({.offset = 0, .length = c.size(), .type = type, .name = c.originally(), .number = 0});
    return 1;
}

}  // namespace siltra
