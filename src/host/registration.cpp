// Self-registration: the class key, its in-process server key and the browser helper object
// key that makes Explorer create the object for every folder window.
#include "host/registration.h"

#include "host/com_objects.h"
#include "platform/module.h"
#include "host/startup_guard.h"
#include "platform/scoped.h"

#include <cwchar>

namespace Frostvane {

const std::wstring ClsidString = L"{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}";

namespace {

constexpr wchar_t BrowserHelperObjectsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";

// REG_SZ data with its exact byte length, the terminating null included.
void SetString(HKEY key, const wchar_t* name, const wchar_t* value) noexcept {
    const DWORD size = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), size);
}

UniqueKey CreateKey(HKEY root, const std::wstring& path) noexcept {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return UniqueKey();
    }
    return UniqueKey(key);
}

}  // namespace

HRESULT Server::Register() noexcept {
    try {
        // A cut path would register another file: nothing is written without the whole one.
        const std::wstring path = ModulePath(ModuleHandle);
        if (path.empty()) {
            return SELFREG_E_CLASS;
        }
        // Explorer, which is not long-path aware, cannot load a DLL from a path of MAX_PATH
        // characters or more: registered there, the object would never be created. Nothing is
        // written, and regsvr32 says the file name is too long.
        if (path.size() >= MAX_PATH) {
            return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        }

        const std::wstring classKey = L"CLSID\\" + ClsidString;
        UniqueKey key = CreateKey(HKEY_CLASSES_ROOT, classKey);
        if (!key) {
            return SELFREG_E_CLASS;
        }
        SetString(key.get(), nullptr, L"Frostvane BHO");

        key = CreateKey(HKEY_CLASSES_ROOT, classKey + L"\\InProcServer32");
        if (!key) {
            return SELFREG_E_CLASS;
        }
        SetString(key.get(), nullptr, path.c_str());
        SetString(key.get(), L"ThreadingModel", L"Apartment");

        key = CreateKey(HKEY_LOCAL_MACHINE, BrowserHelperObjectsKey + ClsidString);
        if (!key) {
            return SELFREG_E_CLASS;
        }
        const DWORD noInternetExplorer = 1;
        RegSetValueExW(key.get(), L"NoInternetExplorer", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&noInternetExplorer),
                       sizeof(noInternetExplorer));
        // A new registration is a new try: the crash-loop guard starts from nothing.
        ClearStartupGuard();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Server::Unregister() noexcept {
    try {
        const std::wstring classKey = L"CLSID\\" + ClsidString;
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (BrowserHelperObjectsKey + ClsidString).c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (classKey + L"\\InProcServer32").c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
    } catch (...) {
        // Out of memory for the key names: nothing to delete with.
    }
    return S_OK;
}

}  // namespace Frostvane

STDAPI DllRegisterServer() {
    return Frostvane::Server::Register();
}

STDAPI DllUnregisterServer() {
    return Frostvane::Server::Unregister();
}
