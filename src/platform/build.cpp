#include "platform/build.h"

#include "platform/text.h"

namespace Frostvane {

std::atomic<int> BuildNumber{Windows11Build};

namespace {

constexpr wchar_t CurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

void ReadBuildNumber() noexcept {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    // 260 bytes of value and a terminator of our own, for data stored without one.
    wchar_t text[130 + 1] = {};
    DWORD size = 260;
    const LONG status = RegQueryValueExW(key, L"CurrentBuildNumber", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return;
    }
    const int build = ParseDecimalInt(text);
    if (build != 0) {
        BuildNumber = build;
    }
}

}  // namespace Frostvane
