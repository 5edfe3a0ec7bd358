#include "platform/module.h"

namespace Frostvane {

HMODULE ModuleHandle = nullptr;

std::wstring DirectoryOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring ModulePath(HMODULE module) {
    // A module's path is a UNICODE_STRING: at most 32,767 characters.
    constexpr DWORD LongestPath = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(module, path.data(), size);
        if (length == 0) {
            return {};
        }
        // A path that fills the buffer may have been cut.
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= LongestPath) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        path.resize(size * 2 < LongestPath ? size * 2 : LongestPath);
    }
}

std::wstring GetModuleDirectory() {
    const std::wstring path = ModulePath(ModuleHandle);
    return path.empty() ? path : DirectoryOf(path);
}

}  // namespace Frostvane
