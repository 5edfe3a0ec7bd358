// The padded border width of builds below 22000, which follows smallBorder.
#include "settings/border_width.h"

#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/log.h"

#include <shellscalingapi.h>

#include <memory>
#include <new>

namespace Frostvane {

namespace {

constexpr wchar_t WindowMetricsKey[] = L"Control Panel\\Desktop\\WindowMetrics";
constexpr wchar_t PaddedBorderWidthValue[] = L"PaddedBorderWidth";
// The user's own width, saved here under the same value name before it is first set to "0";
// the uninstaller puts it back from here too.
constexpr wchar_t SavedWidthKey[] = L"Software\\Frostvane";
// The width put back when none of the user's is saved: Windows 10's own.
constexpr wchar_t DefaultWidth[] = L"-60";
constexpr UINT MetricsSize = 504;  // the NONCLIENTMETRICSW that carries iPaddedBorderWidth
constexpr DWORD MetricsWaitMs = 2000;

static_assert(sizeof(NONCLIENTMETRICSW) == MetricsSize);

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

UINT DesktopDpi() noexcept {
    HMONITOR monitor = MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTONEAREST);
    UINT dpi = 96;
    // Kept loaded for the rest of the process.
    if (HMODULE shcore = LoadLibraryW(L"SHCore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0, y = 0;
        if (getDpi && SUCCEEDED(getDpi(monitor, MDT_EFFECTIVE_DPI, &x, &y))) {
            dpi = x;
        }
    }
    return dpi;
}

// SystemParametersInfoForDpi came with Windows 10 1607; earlier builds read the metrics at
// the system DPI.
BOOL ReadMetrics(NONCLIENTMETRICSW* metrics, UINT dpi) noexcept {
    static const auto forDpi =
        reinterpret_cast<SystemParametersInfoForDpiFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    if (forDpi) {
        return forDpi(SPI_GETNONCLIENTMETRICS, MetricsSize, metrics, 0, dpi);
    }
    return SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, MetricsSize, metrics, 0);
}

// The stored width, or empty when the value is absent or does not fit.
std::wstring StoredWidth(HKEY key) {
    wchar_t text[260 + 1] = {};
    DWORD size = 520;
    if (RegQueryValueExW(key, PaddedBorderWidthValue, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) {
        return {};
    }
    return std::wstring(text, wcsnlen(text, size / sizeof(wchar_t)));
}

// The width saved before the first change, or empty when none is.
std::wstring SavedWidth() {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SavedWidthKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    return StoredWidth(key.get());
}

// The registry's answer: ERROR_SUCCESS once the width is saved.
LSTATUS SaveWidth(const std::wstring& width) noexcept {
    UniqueKey key;
    const LSTATUS created =
        RegCreateKeyExW(HKEY_CURRENT_USER, SavedWidthKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) {
        return created;
    }
    return RegSetValueExW(key.get(), PaddedBorderWidthValue, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(width.c_str()),
                          static_cast<DWORD>((width.size() + 1) * sizeof(wchar_t)));
}

void ForgetSavedWidth() noexcept {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SavedWidthKey, 0, KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return;
    }
    RegDeleteValueW(key.get(), PaddedBorderWidthValue);
}

// Opens WindowMetrics past its access checks (REG_OPTION_BACKUP_RESTORE), with
// SeBackupPrivilege and SeRestorePrivilege enabled for that one call on a token of this
// thread's own: the process's token, which every other thread of Explorer acts with, is never
// changed. The thread's earlier token (or none) is put back on every path. Where the token
// holds neither privilege the open fails, as it would without them.
LSTATUS OpenPastAccessChecks(HKEY* key) noexcept {
    HANDLE earlier = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &earlier)) {
        earlier = nullptr;  // the thread acts with the process's token
    }
    const UniqueHandle earlierToken{earlier};
    if (!ImpersonateSelf(SecurityImpersonation)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    LSTATUS status = ERROR_PRIVILEGE_NOT_HELD;
    {
        UniqueHandle token;
        struct {
            DWORD count;
            LUID_AND_ATTRIBUTES privileges[2];
        } wanted = {2, {}};
        if (OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, token.put()) &&
            LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &wanted.privileges[0].Luid) &&
            LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.privileges[1].Luid)) {
            wanted.privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            wanted.privileges[1].Attributes = SE_PRIVILEGE_ENABLED;
            // Either may be missing from the token: the open then goes as far as the rest allow.
            AdjustTokenPrivileges(token.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                                  0, nullptr, nullptr);
            status = RegCreateKeyExW(HKEY_CURRENT_USER, WindowMetricsKey, 0, nullptr,
                                     REG_OPTION_BACKUP_RESTORE, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                     nullptr, key, nullptr);
        }
    }
    // The impersonation token, and its privileges with it, go; the earlier one comes back.
    if (!SetThreadToken(nullptr, earlierToken.get())) {
        RevertToSelf();
    }
    return status;
}

// The width in WindowMetrics, or empty when the key or the value cannot be read.
std::wstring CurrentWidth() {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WindowMetricsKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS) {
        return {};
    }
    return StoredWidth(key.get());
}

}  // namespace

// Owns the heap copy it is given, so it may outlive the wait of WriteBorderWidth.
DWORD WINAPI ApplyMetricsThread(LPVOID metrics) noexcept {
    const std::unique_ptr<NONCLIENTMETRICSW> own(static_cast<NONCLIENTMETRICSW*>(metrics));
    SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, MetricsSize, own.get(), 0);
    return 0;
}

void WriteBorderWidth(UINT dpi, const std::wstring& value) noexcept {
    {
        UniqueKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, WindowMetricsKey, 0, KEY_WRITE, key.put()) !=
            ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(key.get(), PaddedBorderWidthValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    std::unique_ptr<NONCLIENTMETRICSW> metrics(new (std::nothrow) NONCLIENTMETRICSW{});
    if (!metrics) {
        return;
    }
    metrics->cbSize = MetricsSize;
    if (!ReadMetrics(metrics.get(), dpi)) {
        return;
    }
    metrics->iPaddedBorderWidth = ParseDecimalInt(value.c_str()) / -15;
    const UniqueHandle thread{
        CreateThread(nullptr, 0, ApplyMetricsThread, metrics.get(), 0, nullptr)};
    if (!thread) {
        return;
    }
    metrics.release();  // the thread's now
    WaitForSingleObject(thread.get(), MetricsWaitMs);
}

void AdjustBorderWidth(bool smallBorder) noexcept {
    if (WindowsBuild() >= Windows11Build) {
        return;
    }
    try {
        std::wstring current;
        {
            UniqueKey key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, WindowMetricsKey, 0, KEY_READ, key.put()) !=
                ERROR_SUCCESS) {
                key.release();  // a failed open may leave anything there
                if (OpenPastAccessChecks(key.put()) != ERROR_SUCCESS) {
                    key.release();
                }
            }
            if (key) {
                current = StoredWidth(key.get());
            }
        }
        if (smallBorder && current != L"0") {
            // The user's own width, unless one was saved at an earlier first change. Unsaved,
            // it could never be put back: the border is then left as it is.
            if (!current.empty() && SavedWidth().empty()) {
                const LSTATUS saved = SaveWidth(current);
                if (saved != ERROR_SUCCESS || SavedWidth() != current) {
                    Log::Line(
                        L"border: the width %ls cannot be saved under HKCU\\%ls (error "
                        L"%ld): left as it is",
                        current.c_str(), SavedWidthKey, static_cast<long>(saved));
                    return;
                }
            }
            WriteBorderWidth(DesktopDpi(), L"0");
        } else if (!smallBorder && current == L"0") {
            const std::wstring saved = SavedWidth();
            const std::wstring width = saved.empty() || saved == L"0" ? DefaultWidth : saved;
            WriteBorderWidth(DesktopDpi(), width);
            // Put back: a later change saves the width of its own moment.
            if (CurrentWidth() == width) {
                ForgetSavedWidth();
            }
        }
    } catch (...) {
        // Out of memory for a width text: the border is left as it is.
    }
}

}  // namespace Frostvane
