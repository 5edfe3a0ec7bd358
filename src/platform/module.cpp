#include "platform/module.h"

namespace Frostvane {

HMODULE ModuleHandle = nullptr;

std::wstring DirectoryOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring GetModuleDirectory() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(ModuleHandle, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';
    return DirectoryOf(path);
}

}  // namespace Frostvane
