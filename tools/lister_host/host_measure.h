#pragma once
// The clock and the process-wide counts of the leak checks.
#include <windows.h>

namespace lister_host {

[[nodiscard]] double nowMs();

struct ProcessCounts {
    unsigned long guiGdi = 0;        // GetGuiResources (0 under wine)
    unsigned long guiUser = 0;
    unsigned long handles = 0;       // GetProcessHandleCount (0 under wine)
    unsigned long handlesProbed = 0; // valid handle values found by asking for each
    long windows = 0;                // windows of this thread, children included
    unsigned long long privateKb = 0;
    unsigned long long heapKb = 0;   // busy bytes of every heap of the process
};

[[nodiscard]] ProcessCounts processCounts();

}  // namespace lister_host
