#pragma once
// Whether a Windows test program runs under wine, whose system libraries lack a few things that
// Windows has; each test that steps around one names it.
#ifdef _WIN32
#include <windows.h>

namespace velmora::test {

inline bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace velmora::test
#endif
