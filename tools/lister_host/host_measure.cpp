// Timing and resource counting for the leak checks and the benchmark.
#include "host_measure.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>

namespace lister_host {
namespace {

BOOL CALLBACK countWindow(HWND window, LPARAM count) {
    ++*reinterpret_cast<long*>(count);
    EnumChildWindows(window, [](HWND, LPARAM c) -> BOOL {
        ++*reinterpret_cast<long*>(c);
        return TRUE;
    }, count);
    return TRUE;
}

// GetProcessHandleCount and GetGuiResources report 0 under wine, so the handles are also
// counted by asking the system about every candidate value, and the heap by walking it.
unsigned long probeHandleCount() {
    unsigned long count = 0;
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

unsigned long long heapBusyBytes() {
    HANDLE heaps[64];
    const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
    unsigned long long busy = 0;
    for (DWORD h = 0; h < count; ++h) {
        if (!HeapLock(heaps[h])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[h], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
        HeapUnlock(heaps[h]);
    }
    return busy;
}

}  // namespace

double nowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

ProcessCounts processCounts() {
    ProcessCounts counts;
    counts.guiGdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    counts.guiUser = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    counts.handles = handles;
    counts.handlesProbed = probeHandleCount();
    EnumThreadWindows(GetCurrentThreadId(), countWindow, reinterpret_cast<LPARAM>(&counts.windows));
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    counts.privateKb = memory.PrivateUsage / 1024;
    counts.heapKb = heapBusyBytes() / 1024;
    return counts;
}

}  // namespace lister_host
