/*
 * Takes both figures from the process's working set as GetProcessMemoryInfo reports it, dividing
 * its bytes down to KiB.
 */
#include "support/process_memory.h"

#include <windows.h>
#include <psapi.h>

namespace {

PROCESS_MEMORY_COUNTERS counters()
{
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory;
}

}  // namespace

long resident_kib() { return long(counters().WorkingSetSize / 1024); }

long peak_resident_kib() { return long(counters().PeakWorkingSetSize / 1024); }
