// A stand-in for the Windows tools install.cmd calls that Wine lacks or only pretends to run
// (fltmc, icacls), and for a program that opens files: copied under the tool's name, it
// appends its command line to the file FV_TOOL_LOG and ends with the exit code FV_TOOL_<NAME>
// gives (0 when unset), as the tool would on success or failure.
#include <windows.h>

#include <cwctype>
#include <string>

namespace {

std::wstring Environment(const std::wstring& name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

// The program's file name without its folder and extension, in capitals.
std::wstring ToolName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.rfind(L'.'));
    for (wchar_t& c : name) {
        c = wchar_t(std::towupper(c));
    }
    return name;
}

}  // namespace

int wmain() {
    const std::wstring log = Environment(L"FV_TOOL_LOG");
    if (!log.empty()) {
        HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string line;
            for (const wchar_t* c = GetCommandLineW(); *c; ++c) {
                line += *c < 128 ? char(*c) : '?';
            }
            line += "\r\n";
            DWORD written = 0;
            WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    const std::wstring code = Environment(L"FV_TOOL_" + ToolName());
    return code.empty() ? 0 : _wtoi(code.c_str());
}
