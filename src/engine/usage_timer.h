// Processor time used by the process.
#pragma once

namespace siltra {

class UsageTimer {
public:
    UsageTimer();
    double userTime() const;
    double systemTime() const;
    double totalTime() const { return userTime() + systemTime(); }
    double deltaUserTime();
    double deltaSystemTime();
    double deltaTotalTime() { return deltaUserTime() + deltaSystemTime(); }

private:
    double lastUser_, lastSystem_;
};

}  // namespace siltra
