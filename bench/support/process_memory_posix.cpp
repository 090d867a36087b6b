/*
 * Reads current resident memory from /proc/self/status and the peak from getrusage.
 */
#include "support/process_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

long peak_resident_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
