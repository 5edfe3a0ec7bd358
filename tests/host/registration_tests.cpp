// Frostvane.dll as built: its exports, version resource and imports; its registration with
// Wine's own regsvr32; and a real CoCreateInstance that finds it through the registry.
#include "host/com_objects.h"
#include "host/module_entry.h"
#include "host/module_state.h"
#include "host_test_support.h"
#include "platform/module.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

using namespace Frostvane;

extern "C" decltype(&GetModuleFileNameW) __imp_GetModuleFileNameW;

using host_test::KeyExists;
using host_test::ReadValue;
using host_test::RunProcess;
using host_test::StringOf;

namespace {

const std::wstring DllPath = host_test::WindowsPath(FROSTVANE_DLL);
constexpr wchar_t Clsid[] = L"{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}";
const std::wstring ClassKey = std::wstring(L"CLSID\\") + Clsid;
const std::wstring ServerKey = ClassKey + L"\\InProcServer32";
const std::wstring HelperKey =
    std::wstring(
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
        L"Objects\\") +
    Clsid;

DWORD Regsvr32(const std::wstring& arguments) {
    return RunProcess(L"regsvr32.exe " + arguments).exitCode;
}

void ExpectString(HKEY root, const std::wstring& key, const wchar_t* name,
                  const std::wstring& text) {
    auto value = ReadValue(root, key, name);
    ASSERT_TRUE(value) << "missing value in " << std::string(key.begin(), key.end());
    EXPECT_EQ(value->type, DWORD(REG_SZ));
    EXPECT_EQ(value->data.size(), (text.size() + 1) * sizeof(wchar_t));  // exact byte length
    EXPECT_EQ(StringOf(*value), text);
}

void ExpectRegistered(const std::wstring& path) {
    ExpectString(HKEY_CLASSES_ROOT, ClassKey, nullptr, L"Frostvane BHO");
    ExpectString(HKEY_CLASSES_ROOT, ServerKey, nullptr, path);
    ExpectString(HKEY_CLASSES_ROOT, ServerKey, L"ThreadingModel", L"Apartment");
    auto flag = ReadValue(HKEY_LOCAL_MACHINE, HelperKey, L"NoInternetExplorer");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->type, DWORD(REG_DWORD));
    ASSERT_EQ(flag->data.size(), 4u);
    DWORD one = 0;
    memcpy(&one, flag->data.data(), 4);
    EXPECT_EQ(one, 1u);
}

void ExpectUnregistered() {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, HelperKey));
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

}  // namespace

TEST(DllImage, ExportsByOrdinalVersionAndImports) {
    EXPECT_EQ(DllPath.substr(DllPath.rfind(L'\\') + 1), L"Frostvane.dll");
    HMODULE dll = LoadLibraryW(DllPath.c_str());
    ASSERT_NE(dll, nullptr);
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                           "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        FARPROC byName = GetProcAddress(dll, names[ordinal - 1]);
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)), byName) << ordinal;
    }
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(5)), nullptr);

    // Imports: Windows' own DLLs only.
    const auto* base = reinterpret_cast<const BYTE*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    const std::wstring allowed[] = {
        L"kernel32.dll", L"user32.dll",   L"gdi32.dll",   L"uxtheme.dll",  L"dwmapi.dll",
        L"comctl32.dll", L"gdiplus.dll",  L"ole32.dll",   L"oleaut32.dll", L"advapi32.dll",
        L"shlwapi.dll",  L"msvcrt.dll",   L"ntdll.dll",   L"wtsapi32.dll"};
    int count = 0;
    for (auto* import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import, ++count) {
        const char* name = reinterpret_cast<const char*>(base + import->Name);
        const std::wstring lower = Lower(std::wstring(name, name + strlen(name)));
        EXPECT_TRUE(std::find(std::begin(allowed), std::end(allowed), lower) != std::end(allowed) ||
                    lower.rfind(L"api-ms-win-", 0) == 0)
            << name;
    }
    EXPECT_GT(count, 3);
    FreeLibrary(dll);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(DllPath.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(DllPath.c_str(), 0, size, info.data()));
    for (const wchar_t* field : {L"ProductName", L"FileDescription", L"FileVersion"}) {
        wchar_t* text = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << std::string(query.begin(), query.end());
        EXPECT_GT(length, 1u);
    }
    wchar_t* product = nullptr;
    UINT length = 0;
    VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                   reinterpret_cast<void**>(&product), &length);
    EXPECT_STREQ(product, L"Frostvane");
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
}

namespace {

// The functions Frostvane.dll imports by name from one DLL, read from its import table.
std::vector<std::string> ImportedNames(HMODULE image, const char* dllName) {
    std::vector<std::string> names;
    const auto* base = reinterpret_cast<const BYTE*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dllName) != 0) {
            continue;
        }
        // The lookup table keeps the names after the loader has bound the addresses.
        const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
            base + (import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk));
        for (; thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
            names.emplace_back(reinterpret_cast<const char*>(byName->Name));
        }
    }
    return names;
}

}  // namespace

// The DLL loads on every Windows 10: it imports nothing that came after the first build,
// such as the per-DPI functions of 1607, which it looks up at run time instead.
TEST(DllImage, ImportsNoFunctionNewerThanTheFirstWindows10) {
    HMODULE dll = LoadLibraryW(DllPath.c_str());
    ASSERT_NE(dll, nullptr);
    struct Case {
        const char* dll;
        const char* function;
        bool imported;
    };
    const Case cases[] = {
        {"user32.dll", "GetDpiForWindow", false},
        {"user32.dll", "GetSystemMetricsForDpi", false},
        {"user32.dll", "SystemParametersInfoForDpi", false},
        {"user32.dll", "GetDpiForSystem", false},
        {"user32.dll", "AdjustWindowRectExForDpi", false},
        // What the table must hold, so that an absence above means something.
        {"user32.dll", "CreateWindowExW", true},
        {"gdi32.dll", "PatBlt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const std::vector<std::string> names = ImportedNames(dll, c.dll);
        EXPECT_EQ(std::find(names.begin(), names.end(), c.function) != names.end(), c.imported);
    }
    FreeLibrary(dll);
}

TEST(Registration, WithWinesRegsvr32) {
    ASSERT_EQ(Regsvr32(L"/s /u \"" + DllPath + L"\""), 0u);
    ExpectUnregistered();
    EXPECT_EQ(Regsvr32(L"/s /u \"" + DllPath + L"\""), 0u);  // nothing registered: still fine

    ASSERT_EQ(Regsvr32(L"/s \"" + DllPath + L"\""), 0u);
    ExpectRegistered(DllPath);
    ASSERT_EQ(Regsvr32(L"/s \"" + DllPath + L"\""), 0u);  // twice: one set of entries
    ExpectRegistered(DllPath);

    // From another directory, the server path follows the copy.
    const std::wstring copyDir = host_test::MakeTempDirectory(L"registration");
    const std::wstring copy = copyDir + L"\\Frostvane.dll";
    ASSERT_TRUE(CopyFileW(DllPath.c_str(), copy.c_str(), FALSE));
    ASSERT_EQ(Regsvr32(L"/s \"" + copy + L"\""), 0u);
    ExpectRegistered(copy);

    ASSERT_EQ(Regsvr32(L"/s /u \"" + copy + L"\""), 0u);
    ExpectUnregistered();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(copyDir.c_str());
}

// The registry leads COM from the class identifier to the DLL file.
TEST(Registration, CoCreateInstanceFindsTheRegisteredDll) {
    ASSERT_EQ(Regsvr32(L"/s \"" + DllPath + L"\""), 0u);
    ASSERT_EQ(GetModuleHandleW(L"Frostvane.dll"), nullptr);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IObjectWithSite* object = nullptr;
    EXPECT_EQ(CoCreateInstance(FrostvaneClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectWithSite,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    HMODULE loaded = GetModuleHandleW(L"Frostvane.dll");
    ASSERT_NE(loaded, nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(loaded, path, MAX_PATH);
    EXPECT_EQ(Lower(path), Lower(DllPath));
    EXPECT_EQ(object->SetSite(nullptr), S_OK);
    void* site = &site;
    EXPECT_EQ(object->GetSite(IID_IUnknown, &site), E_NOINTERFACE);
    EXPECT_EQ(object->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleW(L"Frostvane.dll"), nullptr);  // kept once COM had the factory
    CoUninitialize();
    EXPECT_EQ(Regsvr32(L"/s /u \"" + DllPath + L"\""), 0u);
}

namespace {

// GetModuleFileNameW with its documented contract, for a path chosen by the test: a buffer
// too small gets the path cut to size-1 characters and a null, the answer is size and the
// last error ERROR_INSUFFICIENT_BUFFER.
struct StoodInPath {
    std::wstring path;
    bool neverWhole = false;  // every buffer is too small
    bool unreadable = false;  // the call fails
};
StoodInPath StandIn;

DWORD WINAPI StandInModuleFileName(HMODULE, LPWSTR buffer, DWORD size) {
    if (StandIn.unreadable) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (StandIn.neverWhole || StandIn.path.size() >= size) {
        const size_t kept = size - 1 < StandIn.path.size() ? size - 1 : StandIn.path.size();
        wmemcpy(buffer, StandIn.path.c_str(), kept);
        buffer[kept] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(buffer, StandIn.path.c_str(), StandIn.path.size() + 1);
    return static_cast<DWORD>(StandIn.path.size());
}

std::wstring DirectoryOfLength(size_t length) {
    std::wstring directory = L"C:\\Frostvane";
    while (directory.size() < length) {
        directory += L"\\" + std::wstring(std::min<size_t>(40, length - directory.size()), L'd');
    }
    return directory.substr(0, length);
}

}  // namespace

// Module paths are read whole however long: the settings are looked for in the whole
// directory, and Explorer is recognised at the end of a long path. Registration writes the
// whole path when Explorer can load from it (shorter than MAX_PATH) and otherwise fails as a
// file name too long; a path that cannot be read whole registers nothing and fails.
TEST(ModulePaths, ReadWholeOrNotAtAll) {
    struct Case {
        const char* name;
        StoodInPath path;
        bool whole;
        HRESULT registered = S_OK;
    };
    constexpr HRESULT TooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    const std::wstring atMaxPath = DirectoryOfLength(MAX_PATH - 14) + L"\\Frostvane.dll";
    ASSERT_EQ(atMaxPath.size(), size_t(MAX_PATH));  // fills the first buffer exactly
    const Case cases[] = {
        {"a short path", {DirectoryOfLength(40) + L"\\Frostvane.dll"}, true},
        {"a path of MAX_PATH - 1 characters", {atMaxPath.substr(1)}, true},
        {"a path of MAX_PATH characters", {atMaxPath}, true, TooLong},
        {"a path of 1,000 characters",
         {DirectoryOfLength(986) + L"\\Frostvane.dll"},
         true,
         TooLong},
        {"a path of 32,000 characters",
         {DirectoryOfLength(31986) + L"\\Frostvane.dll"},
         true,
         TooLong},
        {"a path never read whole", {DirectoryOfLength(300) + L"\\Frostvane.dll", true}, false},
        {"a path that cannot be read", {L"C:\\Frostvane.dll", false, true}, false},
    };
    host_test::ScopedImportSlot slot(&__imp_GetModuleFileNameW, StandInModuleFileName);
    ModuleHandle = GetModuleHandleW(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn = c.path;
        Server::Unregister();
        if (c.whole) {
            EXPECT_EQ(Server::Register(), c.registered);
            // Compared whole, reported by length: these paths are too long to print.
            const auto server = ReadValue(HKEY_CLASSES_ROOT, ServerKey, nullptr);
            if (c.registered == S_OK) {
                ASSERT_TRUE(server);
                const std::wstring registered = StringOf(*server);
                EXPECT_TRUE(registered == c.path.path) << registered.size() << " characters";
            } else {
                EXPECT_FALSE(server);
                EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey));
            }
            const std::wstring directory = GetModuleDirectory();
            EXPECT_TRUE(directory == DirectoryOf(c.path.path)) << directory.size() << " characters";
        } else {
            EXPECT_EQ(Server::Register(), SELFREG_E_CLASS);
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey));  // no cut path written
            EXPECT_EQ(GetModuleDirectory(), L"");
        }
    }
    Server::Unregister();

    // The host's path, read at attach.
    const std::pair<StoodInPath, bool> hosts[] = {
        {{DirectoryOfLength(600) + L"\\explorer.exe"}, true},
        {{DirectoryOfLength(600) + L"\\explorer.exe", true}, false},
        {{DirectoryOfLength(600) + L"\\regsvr32.exe"}, false},
    };
    for (const auto& [host, explorer] : hosts) {
        StandIn = host;
        ModuleHandle = nullptr;
        HostIsExplorer = false;
        ProcessAttach(GetModuleHandleW(nullptr));
        EXPECT_EQ(HostIsExplorer.load(), explorer) << host.path.size() << " " << host.neverWhole;
    }
    HostIsExplorer = false;
    ModuleHandle = nullptr;
}

// The built DLL, copied to a folder deeper than MAX_PATH and loaded from there: Explorer
// could not load it from there, so its registration (by itself and by regsvr32) fails as a
// file name too long and writes nothing; its settings are looked for in that folder.
TEST(ModulePaths, ADllBeyondMaxPathIsNotRegistered) {
    std::wstring directory = host_test::MakeTempDirectory(L"long-path");
    while (directory.size() < MAX_PATH + 40) {
        directory += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::wstring dll = directory + L"\\Frostvane.dll";
    ASSERT_TRUE(CopyFileW(DllPath.c_str(), (L"\\\\?\\" + dll).c_str(), FALSE));
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    using ServerFn = HRESULT(STDAPICALLTYPE*)();
    const auto registerServer = reinterpret_cast<ServerFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    const auto unregisterServer = reinterpret_cast<ServerFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(Regsvr32(L"/s /u \"" + DllPath + L"\""), 0u);
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    ExpectUnregistered();
    EXPECT_NE(Regsvr32(L"/s \"" + dll + L"\""), 0u);
    ExpectUnregistered();

    // The folder where this program's settings code, pointed at the loaded DLL, looks for
    // config.ini.
    ModuleHandle = module;
    EXPECT_EQ(GetModuleDirectory(), directory);
    ModuleHandle = nullptr;

    EXPECT_EQ(unregisterServer(), S_OK);
    FreeLibrary(module);
    DeleteFileW((L"\\\\?\\" + dll).c_str());
}
