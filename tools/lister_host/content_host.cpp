// Total Commander's side of a content plug-in, for the integration tests: loads a .wdx64,
// enumerates its fields and reads every field of every file given, from several threads at
// once, the way the host fills file-list columns in the background.
// Usage: content_host.exe --plugin PATH [--threads N] [--rounds R] FILE...
// Prints "detect ...", "field I TYPE NAME", "value F I TYPE TEXT" (thread 0 of round 0),
// "ansi F I TYPE TEXT" (the narrow entry point), "agree" or "differ F I", "handles A B",
// "private R BYTES" per round, then "end".
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using GetDetect = void(WINAPI*)(char*, int);
using GetField = int(WINAPI*)(int, char*, char*, int);
using GetValueW = int(WINAPI*)(WCHAR*, int, int, void*, int, int);
using GetValueA = int(WINAPI*)(char*, int, int, void*, int, int);
using SetParams = void(WINAPI*)(void*);
using GetFlags = int(WINAPI*)(int);
using StopA = void(WINAPI*)(char*);
using StopW = void(WINAPI*)(WCHAR*);

struct DefaultParams {
    int size;
    DWORD versionLow;
    DWORD versionHigh;
    char iniName[MAX_PATH];
};

std::string utf8(const WCHAR* text, int length = -1) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();
    return out;
}

// The value in a buffer as text, by the type the plug-in returned.
std::string shown(int type, const unsigned char* buffer) {
    char text[64];
    switch (type) {
        case 1: {
            int v;
            std::memcpy(&v, buffer, sizeof v);
            std::snprintf(text, sizeof text, "%d", v);
            return text;
        }
        case 3: {
            double v;
            std::memcpy(&v, buffer, sizeof v);
            std::snprintf(text, sizeof text, "%.17g", v);
            return text;
        }
        case 4: {
            WORD v[3];
            std::memcpy(v, buffer, sizeof v);
            std::snprintf(text, sizeof text, "%04u-%02u-%02u", v[0], v[1], v[2]);
            return text;
        }
        case 5: {
            WORD v[3];
            std::memcpy(v, buffer, sizeof v);
            std::snprintf(text, sizeof text, "%02u:%02u:%02u", v[0], v[1], v[2]);
            return text;
        }
        case 8: return reinterpret_cast<const char*>(buffer);
        case 11: return utf8(reinterpret_cast<const WCHAR*>(buffer));
        default: return "";
    }
}

struct Entry {
    int type = 0;
    std::string text;
    bool operator!=(const Entry& o) const { return type != o.type || text != o.text; }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring pluginPath;
    int threads = 4, rounds = 3;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--plugin" && i + 1 < argc) pluginPath = argv[++i];
        else if (a == L"--threads" && i + 1 < argc) threads = _wtoi(argv[++i]);
        else if (a == L"--rounds" && i + 1 < argc) rounds = _wtoi(argv[++i]);
        else files.push_back(a);
    }
    const DWORD handlesBefore = [] {
        DWORD n = 0;
        GetProcessHandleCount(GetCurrentProcess(), &n);
        return n;
    }();
    HMODULE module = LoadLibraryW(pluginPath.c_str());
    if (module == nullptr) {
        std::printf("error load %lu\n", GetLastError());
        return 1;
    }
    // Through void*: a FARPROC does not convert to another function type without a warning.
    auto symbol = [&](const char* name) {
        void* p = reinterpret_cast<void*>(GetProcAddress(module, name));
        if (p == nullptr) std::printf("missing %s\n", name);
        return p;
    };
    const auto detect = reinterpret_cast<GetDetect>(symbol("ContentGetDetectString"));
    const auto field = reinterpret_cast<GetField>(symbol("ContentGetSupportedField"));
    const auto valueW = reinterpret_cast<GetValueW>(symbol("ContentGetValueW"));
    const auto valueA = reinterpret_cast<GetValueA>(symbol("ContentGetValue"));
    const auto params = reinterpret_cast<SetParams>(symbol("ContentSetDefaultParams"));
    const auto flags = reinterpret_cast<GetFlags>(symbol("ContentGetSupportedFieldFlags"));
    const auto stopA = reinterpret_cast<StopA>(symbol("ContentStopGetValue"));
    const auto stopW = reinterpret_cast<StopW>(symbol("ContentStopGetValueW"));
    if (!detect || !field || !valueW || !valueA || !params || !flags || !stopA || !stopW) return 1;

    DefaultParams defaults{};
    defaults.size = sizeof defaults;
    defaults.versionLow = 0;
    defaults.versionHigh = 2;
    std::strcpy(defaults.iniName, "C:\\contplug.ini");
    params(&defaults);
    char text[1024] = {};
    detect(text, sizeof text);
    std::printf("detect %s\n", text);
    int fieldCount = 0;
    for (;; ++fieldCount) {
        char name[256] = {}, units[256] = {};
        const int type = field(fieldCount, name, units, sizeof name);
        if (type == 0) break;
        std::printf("field %d %d %s|%s|%d\n", fieldCount, type, name, units, flags(fieldCount));
    }

    const size_t cells = files.size() * static_cast<size_t>(fieldCount);
    auto readAll = [&](std::vector<Entry>& out) {
        out.assign(cells, Entry{});
        alignas(8) unsigned char buffer[2048];
        for (size_t f = 0; f < files.size(); ++f) {
            for (int i = 0; i < fieldCount; ++i) {
                std::memset(buffer, 0xCD, sizeof buffer);
                std::wstring path = files[f];
                const int type = valueW(path.data(), i, 0, buffer, sizeof buffer, 0);
                out[f * fieldCount + i] = Entry{type, shown(type, buffer)};
            }
        }
    };
    bool agree = true;
    std::vector<Entry> first;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<Entry>> results(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { readAll(results[static_cast<size_t>(t)]); });
        for (std::thread& w : workers) w.join();
        if (round == 0) first = results[0];
        for (const std::vector<Entry>& r : results) {
            for (size_t c = 0; c < cells; ++c) {
                if (r[c] != first[c]) {
                    agree = false;
                    std::printf("differ %zu %zu\n", c / fieldCount, c % fieldCount);
                }
            }
        }
        PROCESS_MEMORY_COUNTERS_EX memory{};
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof memory);
        std::printf("private %d %zu\n", round, static_cast<size_t>(memory.PrivateUsage));
    }
    for (size_t c = 0; c < cells; ++c)
        std::printf("value %zu %zu %d %s\n", c / fieldCount, c % fieldCount, first[c].type, first[c].text.c_str());
    if (agree) std::printf("agree\n");

    // The narrow entry point, with paths in the system code page.
    alignas(8) unsigned char buffer[2048];
    for (size_t f = 0; f < files.size(); ++f) {
        char narrow[MAX_PATH * 2] = {};
        WideCharToMultiByte(CP_ACP, 0, files[f].c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
        for (int i = 0; i < fieldCount; ++i) {
            std::memset(buffer, 0xCD, sizeof buffer);
            const int type = valueA(narrow, i, 0, buffer, sizeof buffer, 0);
            std::printf("ansi %zu %d %d %s\n", f, i, type, shown(type, buffer).c_str());
        }
        stopA(narrow);
    }
    // A buffer too small for the text: cut, terminated, nothing written past it.
    if (!files.empty() && fieldCount > 0) {
        unsigned char small[9];
        std::memset(small, 0xCD, sizeof small);
        std::wstring path = files[0];
        const int type = valueW(path.data(), 0, 0, small, 8, 0);
        std::printf("small %d %d %s\n", type, small[8], type == 11 ? utf8(reinterpret_cast<WCHAR*>(small)).c_str() : "");
        stopW(path.data());
    }
    FreeLibrary(module);
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    std::printf("handles %lu %lu\n", handlesBefore, handlesAfter);
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}
