// The padded border width where the user's WindowMetrics key cannot be opened for reading:
// the key is opened past its access checks, and the process's token (which every other
// piece of code in Explorer acts with) and the calling thread's token are left as they were.
// SystemParametersInfoW is redirected in this file so that no live metric changes.
#include "host_test_support.h"
#include "platform/build.h"
#include "settings/border_width.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Frostvane;

extern "C" decltype(&RegOpenKeyExW) __imp_RegOpenKeyExW;
extern "C" decltype(&SystemParametersInfoW) __imp_SystemParametersInfoW;

using host_test::ScopedImportSlot;
using host_test::ScopedStringValue;

namespace {

ScopedImportSlot* OpenSlot = nullptr;
int RefusedOpens = 0;

// Reading WindowMetrics is refused, as a key with a broken ACL refuses it.
LSTATUS WINAPI RefusingRegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access,
                                     PHKEY key) {
    if (root == HKEY_CURRENT_USER && subKey && _wcsicmp(subKey, host_test::WindowMetricsKey) == 0 &&
        (access & KEY_QUERY_VALUE)) {
        ++RefusedOpens;
        return ERROR_ACCESS_DENIED;
    }
    const auto real = reinterpret_cast<decltype(&RegOpenKeyExW)>(OpenSlot->Original());
    return real(root, subKey, options, access, key);
}

BOOL WINAPI NoMetricsChange(UINT, UINT, PVOID, UINT) {
    return TRUE;
}

// Each privilege of a token with its attributes (enabled or not), in the token's order.
std::vector<std::pair<LUID, DWORD>> PrivilegesOf(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> bytes(size);
    std::vector<std::pair<LUID, DWORD>> list;
    if (!GetTokenInformation(token, TokenPrivileges, bytes.data(), size, &size)) {
        return list;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(bytes.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        list.emplace_back(privileges->Privileges[i].Luid, privileges->Privileges[i].Attributes);
    }
    return list;
}

std::vector<std::pair<LUID, DWORD>> ProcessPrivileges() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    auto list = PrivilegesOf(token);
    CloseHandle(token);
    return list;
}

// The privileges of the thread's own token; nullopt when the thread has none.
std::optional<std::vector<std::pair<LUID, DWORD>>> ThreadPrivileges() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        return std::nullopt;
    }
    auto list = PrivilegesOf(token);
    CloseHandle(token);
    return list;
}

std::string Describe(const std::vector<std::pair<LUID, DWORD>>& list) {
    std::string text;
    for (const auto& [luid, attributes] : list) {
        wchar_t name[64] = L"?";
        DWORD length = 64;
        LUID copy = luid;
        LookupPrivilegeNameW(nullptr, &copy, name, &length);
        for (const wchar_t* c = name; *c; ++c) {
            text += static_cast<char>(*c);
        }
        text += (attributes & SE_PRIVILEGE_ENABLED) ? "+ " : "- ";
    }
    return text;
}

}  // namespace

// With the key refused, smallBorder still finds the width, and afterwards no privilege of the
// process's token is enabled that was not, nor is any left on the thread: on a thread with no
// token of its own and on one that impersonates already (whose token it keeps).
TEST(BorderPrivileges, AFailedOpenLeavesEveryTokenAsItWas) {
    ScopedStringValue border(HKEY_CURRENT_USER, host_test::WindowMetricsKey, L"PaddedBorderWidth");
    ScopedStringValue saved(HKEY_CURRENT_USER, L"Software\\Frostvane", L"PaddedBorderWidth");
    ScopedImportSlot spi(&__imp_SystemParametersInfoW, NoMetricsChange);
    ScopedImportSlot open(&__imp_RegOpenKeyExW, RefusingRegOpenKeyExW);
    OpenSlot = &open;
    BuildNumber = 19045;
    for (const bool impersonating : {false, true}) {
        SCOPED_TRACE(impersonating ? "the thread impersonates" : "the thread has no token");
        border.Set(L"-60");
        saved.Set(std::nullopt);
        if (impersonating) {
            ASSERT_TRUE(ImpersonateSelf(SecurityIdentification));
        }
        const auto processBefore = ProcessPrivileges();
        const auto threadBefore = ThreadPrivileges();
        ASSERT_FALSE(processBefore.empty());
        ASSERT_EQ(threadBefore.has_value(), impersonating);
        RefusedOpens = 0;

        AdjustBorderWidth(true);

        EXPECT_GE(RefusedOpens, 1);
        EXPECT_EQ(Describe(ProcessPrivileges()), Describe(processBefore));
        const auto threadAfter = ThreadPrivileges();
        ASSERT_EQ(threadAfter.has_value(), impersonating);
        if (threadAfter) {
            EXPECT_EQ(Describe(*threadAfter), Describe(*threadBefore));
        }
        // The width was still read through the key opened past its checks, and saved.
        EXPECT_EQ(saved.Get(), L"-60");
        RevertToSelf();
    }
    BuildNumber = 22000;
    OpenSlot = nullptr;
}
