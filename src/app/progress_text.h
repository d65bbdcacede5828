// Texts of the progress display shared by the terminal and the window.
#pragma once

#include <string>

namespace siltra {

// Time left of a job: empty unless more than 10,000,000 bytes are to be read
// and more than 500,000 have been.
std::string TimeLeftText(double bytesTotal, double bytesDone, double secondsElapsed);

}  // namespace siltra
