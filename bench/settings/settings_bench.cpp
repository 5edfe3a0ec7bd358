// ReadSettings with config.ini of several sizes, each against the same reading of a file of
// the usual size (under 1 KiB) in the same run; and, for the record, what one call of the
// system's GetPrivateProfileStringW costs on the same files.
//
//     scripts/wine-run build/wine build/bench/settings/settings_bench/settings_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/module.h"
#include "settings/settings.h"

using namespace Frostvane;

namespace {

using Clock = std::chrono::steady_clock;

std::wstring ConfigFile() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file = path;
    return file.substr(0, file.rfind(L'\\')) + L"\\config.ini";
}

// The settings, then comment lines up to `size` bytes (past 64 MiB the end is sparse).
bool WriteConfig(unsigned long long size) {
    HANDLE file = CreateFileW(ConfigFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string bytes = "[config]\r\neffect=2\r\nsmallBorder=true\r\n[blend]\r\nr=40\r\na=100\r\n";
    const unsigned long long dense = std::min(size, 64ull << 20);
    while (bytes.size() < dense) {
        bytes += "; " + std::string(76, 'x') + "\r\n";
    }
    bytes.resize(static_cast<size_t>(dense));
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (size > dense) {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    }
    CloseHandle(file);
    return ok;
}

// Median microseconds of `rounds` calls of `work`.
template <typename Work>
double MedianMicroseconds(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double ReadSettingsMicroseconds(int rounds) {
    return MedianMicroseconds(rounds, [] { ReadSettings(); });
}

double ProfileMicroseconds(unsigned long long size) {
    // One call, with a buffer of a character per byte as the DLL's reader had; only for files
    // the call can count.
    if (size >= (1ull << 31)) {
        return -1;
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(size) + 1);
    const std::wstring file = ConfigFile();
    return MedianMicroseconds(size > (1u << 20) ? 1 : 5, [&] {
        GetPrivateProfileStringW(L"config", L"effect", L"", buffer.data(),
                                 static_cast<DWORD>(buffer.size()), file.c_str());
    });
}

}  // namespace

int main() {
    ModuleHandle = GetModuleHandleW(nullptr);
    struct Size {
        const char* name;
        unsigned long long bytes;
    };
    const Size sizes[] = {{"1 KiB", 1ull << 10}, {"64 KiB", 64ull << 10},
                          {"1 MiB", 1ull << 20}, {"64 MiB", 64ull << 20},
                          {"2 GiB", 2ull << 30}, {"4 GiB + 16", (4ull << 30) + 16}};
    if (!WriteConfig(700)) {
        fprintf(stderr, "cannot write %ls\n", ConfigFile().c_str());
        return 1;
    }
    const double baseline = ReadSettingsMicroseconds(201);
    printf(
        "| config.ini | `ReadSettings` (median of 101) | ratio to 700 bytes (%.1f us) | one "
        "`GetPrivateProfileStringW` |\n|---|---|---|---|\n",
        baseline);
    for (const Size& size : sizes) {
        if (!WriteConfig(size.bytes)) {
            fprintf(stderr, "cannot write %s\n", size.name);
            return 1;
        }
        const double us = ReadSettingsMicroseconds(101);
        const double profile = ProfileMicroseconds(size.bytes);
        char profileText[32] = "(not counted)";
        if (profile >= 0) {
            snprintf(profileText, sizeof profileText, "%.0f us", profile);
        }
        printf("| %s | %.1f us | %.2f | %s |\n", size.name, us, us / baseline, profileText);
    }
    DeleteFileW(ConfigFile().c_str());
    return 0;
}
