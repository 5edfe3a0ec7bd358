// Helpers shared by the host tests: paths of the built binaries, child processes, registry
// values restored after a test, import slots redirected for one test.
#pragma once

#include <windows.h>

#include "hooked_functions.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

// A Unix path of the build tree as Windows code sees it under Wine (drive Z: is /).
inline std::wstring WindowsPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c) {
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    }
    return path;
}

inline std::wstring DirectoryOfPath(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// A fresh empty directory under the prefix's temporary directory.
inline std::wstring MakeTempDirectory(const std::wstring& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring dir =
        std::wstring(base) + L"frostvane-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

struct ProcessResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // the child's standard output
};

// Runs a command line to its end, collecting its standard output.
inline ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 60000) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring mutableLine = commandLine;
    const BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (started) {
        // Read until the child has ended, not until the pipe closes: a process the child
        // started may have inherited the pipe and outlive it.
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            const bool ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
            DWORD available = 0;
            while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                char chunk[4096];
                DWORD got = 0;
                if (!ReadFile(readEnd, chunk, sizeof(chunk) < available ? sizeof(chunk) : available,
                              &got, nullptr) ||
                    got == 0) {
                    break;
                }
                result.output.append(chunk, got);
            }
            if (ended) {
                break;
            }
            if (GetTickCount64() > deadline) {
                TerminateProcess(process.hProcess, 0xDEAD);  // the child this call started
                WaitForSingleObject(process.hProcess, 5000);
                break;
            }
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

// Reads a registry value whole: its type and its bytes.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

inline std::optional<RegistryValue> ReadValue(HKEY root, const std::wstring& key,
                                              const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value;
    DWORD size = 0;
    LONG status = RegQueryValueExW(handle, name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExW(handle, name, nullptr, &value.type, value.data.data(), &size);
        value.data.resize(size);
    }
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

inline bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// The text of a REG_SZ value as stored, without its terminator.
inline std::wstring StringOf(const RegistryValue& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                      value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

// Sets (or, with nullopt, deletes) a REG_SZ value, and puts the old state back when it goes.
class ScopedStringValue {
public:
    ScopedStringValue(HKEY root, std::wstring key, std::wstring name)
        : root_(root),
          key_(std::move(key)),
          name_(std::move(name)),
          saved_(ReadValue(root_, key_, name_.c_str())) {}
    ~ScopedStringValue() {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        if (saved_) {
            RegSetValueExW(handle, name_.c_str(), 0, saved_->type, saved_->data.data(),
                           static_cast<DWORD>(saved_->data.size()));
        } else {
            RegDeleteValueW(handle, name_.c_str());
        }
        RegCloseKey(handle);
    }
    void Set(const std::optional<std::wstring>& text) const {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        if (text) {
            RegSetValueExW(handle, name_.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text->c_str()),
                           static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(handle, name_.c_str());
        }
        RegCloseKey(handle);
    }
    std::optional<std::wstring> Get() const {
        auto value = ReadValue(root_, key_, name_.c_str());
        if (!value) {
            return std::nullopt;
        }
        return StringOf(*value);
    }
    ScopedStringValue(const ScopedStringValue&) = delete;
    ScopedStringValue& operator=(const ScopedStringValue&) = delete;

private:
    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    std::optional<RegistryValue> saved_;
};

// Sets (or, with nullopt, deletes) a REG_DWORD value, and puts the old state back when it goes.
class ScopedDwordValue {
public:
    ScopedDwordValue(HKEY root, std::wstring key, std::wstring name)
        : root_(root),
          key_(std::move(key)),
          name_(std::move(name)),
          saved_(ReadValue(root_, key_, name_.c_str())) {}
    ~ScopedDwordValue() {
        if (saved_) {
            RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), saved_->type, saved_->data.data(),
                            static_cast<DWORD>(saved_->data.size()));
        } else {
            RegDeleteKeyValueW(root_, key_.c_str(), name_.c_str());
        }
    }
    void Set(std::optional<DWORD> value) const {
        if (value) {
            RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), REG_DWORD, &*value, sizeof(DWORD));
        } else {
            RegDeleteKeyValueW(root_, key_.c_str(), name_.c_str());
        }
    }
    std::optional<DWORD> Get() const {
        auto value = ReadValue(root_, key_, name_.c_str());
        if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) {
            return std::nullopt;
        }
        DWORD number = 0;
        std::memcpy(&number, value->data.data(), sizeof(number));
        return number;
    }
    ScopedDwordValue(const ScopedDwordValue&) = delete;
    ScopedDwordValue& operator=(const ScopedDwordValue&) = delete;

private:
    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    std::optional<RegistryValue> saved_;
};

inline constexpr wchar_t PersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr wchar_t CurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr wchar_t WindowMetricsKey[] = L"Control Panel\\Desktop\\WindowMetrics";

// Points one of this executable's import slots (the `__imp_` symbol of a system function)
// at a replacement while it lives, so every call of the function from this executable,
// frostvane_core's code included, reaches the replacement.
class ScopedImportSlot {
public:
    template <typename Fn>
    ScopedImportSlot(Fn** slot, Fn* replacement)
        : slot_(reinterpret_cast<void**>(slot)), saved_(*slot_) {
        Write(reinterpret_cast<void*>(replacement));
    }
    ~ScopedImportSlot() { Write(saved_); }
    void* Original() const { return saved_; }
    ScopedImportSlot(const ScopedImportSlot&) = delete;
    ScopedImportSlot& operator=(const ScopedImportSlot&) = delete;

private:
    void Write(void* value) {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof(void*), old, &old);
    }
    void** slot_;
    void* saved_;
};

using hooked_functions::HookedFunction;
using hooked_functions::HookedFunctionAddress;
using hooked_functions::HookedFunctions;
using hooked_functions::JumpChainEntersRange;
using hooked_functions::JumpChainReaches;

}  // namespace host_test
