#include "platform/build.h"

#include "platform/scoped.h"
#include "platform/text.h"

namespace Frostvane {

std::atomic<int> BuildNumber{Windows11Build};

namespace {

constexpr wchar_t CurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

void ReadBuildNumber() noexcept {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS) {
        key.release();  // a failed open may leave anything there
        return;
    }
    // 260 bytes of value and a terminator of our own, for data stored without one.
    wchar_t text[130 + 1] = {};
    DWORD size = 260;
    if (RegQueryValueExW(key.get(), L"CurrentBuildNumber", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) {
        return;
    }
    const int build = ParseDecimalInt(text);
    if (build != 0) {
        BuildNumber = build;
    }
}

}  // namespace Frostvane
