// config.ini beside the registered browser helper objects, found through their registration.
#include "config_file.h"

#include <windows.h>

#include <functional>

#include "log.h"

namespace {

// The directory of the registered server of `clsid`, from its InProcServer32 key.
std::wstring ServerDirectory(const wchar_t* clsid) {
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InProcServer32";
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                     &size) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring directory = path;
    const size_t slash = directory.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : directory.substr(0, slash);
}

// Gives `path` the present time as its last write, as an editor saving it would. A copy keeps
// its source's time, and two sources written in the same instant would look like one file
// never changed to Wine's INI cache, which reloads a file only when that time moves.
bool StampWrittenNow(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const BOOL stamped = SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
    return stamped != FALSE;
}

// Calls `replace` with the path of config.ini beside every registered browser helper object.
void ForEachConfig(const std::function<void(const std::wstring&)>& replace) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                      L"Objects",
                      0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD length = 64;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        replace(ServerDirectory(name) + L"\\config.ini");
    }
    RegCloseKey(key);
}

}  // namespace

void ReplaceConfig(const std::wstring& file) {
    ForEachConfig([&](const std::wstring& target) {
        const BOOL done = file == L"-" ? DeleteFileW(target.c_str())
                                       : CopyFileW(file.c_str(), target.c_str(), FALSE) &&
                                             StampWrittenNow(target);
        LogLine(L"config %ls <- %ls done=%d", target.c_str(), file.c_str(), done ? 1 : 0);
    });
}

void WriteConfigText(const std::string& text) {
    ForEachConfig([&](const std::wstring& target) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool done = file != INVALID_HANDLE_VALUE &&
                          WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                          written == text.size();
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        LogLine(L"config %ls written=%d", target.c_str(), done && StampWrittenNow(target) ? 1 : 0);
    });
}
