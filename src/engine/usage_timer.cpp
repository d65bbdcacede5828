/*
 * Reads the process's user and system processor seconds through getrusage; each delta call returns
 * the seconds since the previous call of its kind, or since construction, and moves that mark to
 * now.
 */
#include "engine/usage_timer.h"

#include <sys/resource.h>

namespace siltra {
namespace {
// tv_usec holds microseconds, hence the division.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
rusage Usage() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r;
}
}  // namespace

UsageTimer::UsageTimer() : lastUser_(userTime()), lastSystem_(systemTime()) {}
double UsageTimer::userTime() const { return Seconds(Usage().ru_utime); }
double UsageTimer::systemTime() const { return Seconds(Usage().ru_stime); }

double UsageTimer::deltaUserTime() {
    const double now = userTime();
    const double d = now - lastUser_;
    lastUser_ = now;
    return d;
}

double UsageTimer::deltaSystemTime() {
    const double now = systemTime();
    const double d = now - lastSystem_;
    lastSystem_ = now;
    return d;
}

}  // namespace siltra
