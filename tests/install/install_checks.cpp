// What an installed, and then a removed, Frostvane leaves on the machine: files, the DLL's
// version, its COM registration, the Apps & Features entry, the saved border width and the
// stand-in Explorer's own account of loading the DLL. install_test.sh runs one suite after
// each step of its sequence and says what to expect through the environment:
//   FV_VERSION       the version installed (Installed)
//   FV_BORDER        the border width text Windows had before the first install
//   FV_MARKER        a line the user added to config.ini, expected to survive (optional)
//   FV_SHELL_LOG     the log of a stand-in Explorer started since, which loaded the DLL
//   FV_KEEP_CONFIG   1 when config.ini is to stay after an uninstall (Removed, Restarted)
//   FV_ICON          Frostvane's icon file, which the installed programs carry (Installed)
//   FV_SETUP         the installer that made the install (Installed)
//   FV_PROJECT_URL   the home page the installer was made with; empty for none (Installed)
//   FV_USER_CONFIG   "kept" or "gone": the user's own config.ini after an uninstall
// One suite makes a step's state instead of checking one: UserSettings writes the user's own
// config.ini.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const wchar_t kClsid[] = L"{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}";
const wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Frostvane";
const wchar_t kBhoKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
const wchar_t kOwnKey[] = L"Software\\Frostvane";
const wchar_t kMetricsKey[] = L"Control Panel\\Desktop\\WindowMetrics";
const wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t* const kInstalledFiles[] = {L"Frostvane.dll", L"FrostvaneSettings.exe",
                                          L"config.ini",    L"README.txt",
                                          L"LICENSE.txt",   L"Uninstall.exe"};

std::wstring Env(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

std::wstring InstallDir() {
    wchar_t programFiles[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ProgramW6432", programFiles, MAX_PATH);
    return std::wstring(programFiles) + L"\\Frostvane";
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A REG_SZ value, or `missing` when there is none.
std::wstring String(HKEY root, const std::wstring& key, const wchar_t* name,
                    const std::wstring& missing = L"<missing>") {
    wchar_t value[2048] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return missing;
    }
    return value;
}

DWORD Dword(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof(value);
    RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value,
                 &size);
    return value;
}

std::vector<std::wstring> FolderEntries(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += char(c);
    }
    return out;
}

// The images of an .ico file, each as its bytes, in order of their bytes: a program's
// resources hold the same images, in an order of their own.
std::vector<std::string> IconFileImages(const std::wstring& path) {
    const std::string bytes = ReadBytes(path);
    std::vector<std::string> images;
    auto word = [&](size_t at) {
        return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8;
    };
    auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
    if (bytes.size() < 6 || word(2) != 1) {
        return images;
    }
    for (size_t i = 0, count = word(4); i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
        const size_t entry = 6 + 16 * i;
        const size_t size = dword(entry + 8);
        const size_t offset = dword(entry + 12);
        if (offset + size <= bytes.size()) {
            images.push_back(bytes.substr(offset, size));
        }
    }
    std::sort(images.begin(), images.end());
    return images;
}

BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *reinterpret_cast<LPWSTR*>(found) = IS_INTRESOURCE(name) ? name : _wcsdup(name);
    return FALSE;
}

// The images of a program's first icon group, the one Explorer shows for its file.
std::vector<std::string> ProgramIconImages(const std::wstring& path) {
    std::vector<std::string> images;
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        return images;
    }
    LPWSTR group = nullptr;
    EnumResourceNamesW(module, RT_GROUP_ICON, FirstName, reinterpret_cast<LONG_PTR>(&group));
    HRSRC found = group ? FindResourceW(module, group, RT_GROUP_ICON) : nullptr;
    const auto* directory =
        found ? static_cast<const uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
    // GRPICONDIR: 6 bytes, then 14-byte entries ending in the image's resource id.
    const DWORD directorySize = found ? SizeofResource(module, found) : 0;
    const size_t count = directory && directorySize >= 6 ? directory[4] | directory[5] << 8 : 0;
    for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= directorySize; ++i) {
        const uint8_t* entry = directory + 6 + 14 * i;
        const WORD id = WORD(entry[12] | entry[13] << 8);
        if (HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON)) {
            images.emplace_back(static_cast<const char*>(LockResource(LoadResource(module, image))),
                                SizeofResource(module, image));
        }
    }
    if (group && !IS_INTRESOURCE(group)) {
        free(group);
    }
    FreeLibrary(module);
    std::sort(images.begin(), images.end());
    return images;
}

// The DLL's FileVersion string and its fixed file version, as "a.b.c".
std::pair<std::wstring, std::wstring> DllVersion(const std::wstring& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return {};
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    std::wstring fixedText;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        fixedText = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                    std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                    std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    }
    wchar_t* text = nullptr;
    std::wstring textVersion;
    if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                       reinterpret_cast<void**>(&text), &length) &&
        text) {
        textVersion = text;
    }
    return {textVersion, fixedText};
}

// The files Windows is to delete at its next start, lowercased, without their "\??\"
// prefix: PendingFileRenameOperations holds pairs of source and target, and a pair whose
// target is empty is a delete. Read by length, since the empty targets are empty strings.
std::set<std::wstring> PendingDeletes() {
    std::set<std::wstring> pending;
    std::vector<wchar_t> data(65536);
    DWORD size = DWORD(data.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, L"PendingFileRenameOperations",
                     RRF_RT_REG_MULTI_SZ | RRF_SUBKEY_WOW6464KEY | RRF_NOEXPAND, nullptr,
                     data.data(), &size) != ERROR_SUCCESS) {
        return pending;
    }
    std::vector<std::wstring> strings;
    const size_t count = size / sizeof(wchar_t);
    for (size_t at = 0; at < count;) {
        const size_t end = std::find(data.begin() + at, data.begin() + count, L'\0') - data.begin();
        strings.emplace_back(data.data() + at, end - at);
        at = end + 1;
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        std::wstring source = strings[i];
        if (source.empty()) {
            break;  // the list's end
        }
        if (source.rfind(L"\\??\\", 0) == 0) {
            source = source.substr(4);
        }
        if (strings[i + 1].empty()) {
            pending.insert(Lower(source));
        }
    }
    return pending;
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    const std::string bytes = ReadBytes(path);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::wstring line;
        for (size_t i = start; i < end; ++i) {
            if (bytes[i] != '\r') {
                line += wchar_t(static_cast<unsigned char>(bytes[i]));
            }
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

size_t CountLines(const std::vector<std::wstring>& lines, const std::wstring& prefix,
                  const std::vector<std::wstring>& parts) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::wstring& line) {
        return line.rfind(prefix, 0) == 0 &&
               std::all_of(parts.begin(), parts.end(), [&](const std::wstring& part) {
                   return line.find(part) != std::wstring::npos;
               });
    }));
}

void ExpectSettings(const std::wstring& config) {
    const std::string text = ReadBytes(config);
    EXPECT_NE(text.find("[config]"), std::string::npos) << Narrow(config);
    const std::wstring marker = Env(L"FV_MARKER");
    if (!marker.empty()) {
        EXPECT_NE(text.find(Narrow(marker)), std::string::npos)
            << "the user's edit of config.ini is gone";
    }
}

// The Start menu shortcut of every user, to the settings program.
std::wstring SettingsShortcut() {
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs);
    return std::wstring(programs) + L"\\Frostvane Settings.lnk";
}

// What a shortcut starts, or empty when it cannot be read.
std::wstring ShortcutTarget(const std::wstring& path) {
    std::wstring target;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return target;
    }
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t text[MAX_PATH] = {};
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
                SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) {
                target = text;
            }
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return target;
}

// Registry state, and the shortcut, that must be gone once Frostvane is uninstalled.
void ExpectRegistryClean() {
    EXPECT_FALSE(Exists(SettingsShortcut())) << "the Start menu shortcut is left";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsid));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kBhoKey) + kClsid));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOwnKey));
    EXPECT_EQ(String(HKEY_CURRENT_USER, kMetricsKey, L"PaddedBorderWidth"), Env(L"FV_BORDER"))
        << "the border width from before the install is not back";
}

// ---- after an install -------------------------------------------------------------------

TEST(Installed, FilesCarryTheVersion) {
    const std::wstring dir = InstallDir();
    for (const wchar_t* name : kInstalledFiles) {
        EXPECT_TRUE(Exists(dir + L"\\" + name)) << Narrow(name);
    }
    // Anything else is a DLL an Explorer held at an upgrade, to be deleted at the next start.
    const std::set<std::wstring> installed(std::begin(kInstalledFiles), std::end(kInstalledFiles));
    const std::set<std::wstring> pending = PendingDeletes();
    for (const std::wstring& name : FolderEntries(dir)) {
        if (!installed.count(name)) {
            EXPECT_EQ(pending.count(Lower(dir + L"\\" + name)), 1u) << Narrow(name);
        }
    }
    const auto [text, fixed] = DllVersion(dir + L"\\Frostvane.dll");
    EXPECT_EQ(text, Env(L"FV_VERSION"));
    EXPECT_EQ(fixed, Env(L"FV_VERSION"));
    ExpectSettings(dir + L"\\config.ini");
    const std::string licence = ReadBytes(dir + L"\\LICENSE.txt");
    EXPECT_EQ(licence.rfind("MIT License\r\n", 0), 0u);
    EXPECT_NE(licence.find("Copyright (c) 2026 Frostvane contributors"), std::string::npos);
}

TEST(Installed, StartMenuShortcutStartsTheSettingsProgram) {
    ASSERT_TRUE(Exists(SettingsShortcut())) << Narrow(SettingsShortcut());
    EXPECT_EQ(Lower(ShortcutTarget(SettingsShortcut())),
              Lower(InstallDir() + L"\\FrostvaneSettings.exe"));
}

// Explorer, the Start menu and Apps & Features show each program's first icon group.
TEST(Installed, ProgramsCarryFrostvanesIcon) {
    const std::vector<std::string> icon = IconFileImages(Env(L"FV_ICON"));
    ASSERT_GE(icon.size(), 4u) << Narrow(Env(L"FV_ICON"));
    for (const std::wstring& program : {InstallDir() + L"\\FrostvaneSettings.exe",
                                        InstallDir() + L"\\Uninstall.exe", Env(L"FV_SETUP")}) {
        EXPECT_TRUE(ProgramIconImages(program) == icon) << Narrow(program);
    }
}

TEST(Installed, ComFindsTheInstalledDll) {
    const std::wstring server = std::wstring(L"CLSID\\") + kClsid + L"\\InProcServer32";
    const std::wstring dll = InstallDir() + L"\\Frostvane.dll";
    EXPECT_EQ(Lower(String(HKEY_CLASSES_ROOT, server, nullptr)), Lower(dll));
    EXPECT_EQ(String(HKEY_CLASSES_ROOT, server, L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kBhoKey) + kClsid));

    // A real activation, and the module it loaded.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(kClsid, &clsid), S_OK);
    IObjectWithSite* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectWithSite,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    HMODULE loaded = GetModuleHandleW(L"Frostvane.dll");
    ASSERT_NE(loaded, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(loaded, path, MAX_PATH);
    EXPECT_EQ(Lower(path), Lower(dll));
    object->Release();
    CoUninitialize();
}

TEST(Installed, AppsAndFeaturesEntry) {
    const std::wstring dir = InstallDir();
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName"), L"Frostvane");
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"), Env(L"FV_VERSION"));
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher"), L"Frostvane");
    EXPECT_EQ(Lower(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation")), Lower(dir));
    const std::wstring uninstall = L"\"" + dir + L"\\Uninstall.exe\"";
    EXPECT_EQ(Lower(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString")),
              Lower(uninstall));
    EXPECT_EQ(Lower(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString")),
              Lower(uninstall + L" /S"));
    EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kUninstallKey, L"NoModify"), 1u);
    EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kUninstallKey, L"NoRepair"), 1u);
    // The entry's icon is Frostvane's (the settings program's), and its links lead to the
    // home page when the installer was made with one.
    EXPECT_EQ(Lower(String(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayIcon")),
              Lower(dir + L"\\FrostvaneSettings.exe,0"));
    const std::wstring home = Env(L"FV_PROJECT_URL");
    for (const wchar_t* link : {L"URLInfoAbout", L"HelpLink"}) {
        EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUninstallKey, link),
                  home.empty() ? L"<missing>" : home)
            << Narrow(link);
    }

    // EstimatedSize is in KiB: the installed files, each rounded up.
    DWORD kib = 0;
    for (const wchar_t* name : kInstalledFiles) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(
            GetFileAttributesExW((dir + L"\\" + name).c_str(), GetFileExInfoStandard, &data));
        kib += (data.nFileSizeLow + 1023) / 1024;
    }
    const DWORD estimated = Dword(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize");
    EXPECT_GE(estimated + 8, kib);
    EXPECT_LE(estimated, kib + 8);
}

TEST(Installed, BorderWidthFromBeforeIsKept) {
    EXPECT_EQ(String(HKEY_CURRENT_USER, kOwnKey, L"PaddedBorderWidth"), Env(L"FV_BORDER"));
}

// The stand-in Explorer the installer started after ending the running one created the
// object of the installed DLL in its folder window and had its hooks installed.
TEST(Installed, RestartedExplorerLoadedIt) {
    const std::wstring log = Env(L"FV_SHELL_LOG");
    if (log.empty()) {
        GTEST_SKIP() << "no Explorer restart in this step";
    }
    const std::vector<std::wstring> lines = ReadLines(log);
    ASSERT_FALSE(lines.empty()) << "the installer did not start the shell again";
    EXPECT_EQ(CountLines(lines, L"object window=0", {kClsid, L"create=0x00000000"}), 1u);
    EXPECT_EQ(CountLines(lines, L"entry ", {L"changed=1"}), CountLines(lines, L"entry ", {}));
    EXPECT_GT(CountLines(lines, L"entry ", {}), 0u);
}

// ---- the state of an earlier version, made ---------------------------------------------

std::wstring UserConfig() {
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    return std::wstring(folder) + L"\\Frostvane\\config.ini";
}

TEST(UserSettings, WrittenInTheUsersProfile) {
    const std::wstring file = UserConfig();
    CreateDirectoryW(file.substr(0, file.rfind(L'\\')).c_str(), nullptr);
    std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
    out << "[config]\r\neffect=2\r\n";
    EXPECT_TRUE(bool(out));
}

void ExpectUserSettings() {
    const std::wstring expected = Env(L"FV_USER_CONFIG");
    if (expected == L"kept") {
        EXPECT_EQ(ReadBytes(UserConfig()), "[config]\r\neffect=2\r\n")
            << "the uninstall took the user's own settings";
    } else if (expected == L"gone") {
        EXPECT_FALSE(Exists(UserConfig())) << "the user's own settings were asked to go";
    }
}

// ---- after an uninstall -----------------------------------------------------------------

// Right after the uninstall, with Explorer still holding the DLL: the registry is clean, the
// settings are where the user asked them to be, and whatever else is left is to be deleted
// when Windows starts again.
TEST(Removed, NothingLeftButWhatIsInUse) {
    ExpectRegistryClean();
    const std::wstring dir = InstallDir();
    const bool keepConfig = Env(L"FV_KEEP_CONFIG") == L"1";
    const std::set<std::wstring> pending = PendingDeletes();
    for (const std::wstring& name : FolderEntries(dir)) {
        if (name == L"config.ini" && keepConfig) {
            continue;
        }
        EXPECT_EQ(pending.count(Lower(dir + L"\\" + name)), 1u)
            << Narrow(name) << " is left and not to be deleted";
    }
    EXPECT_EQ(Exists(dir + L"\\config.ini"), keepConfig);
    if (keepConfig) {
        ExpectSettings(dir + L"\\config.ini");
        EXPECT_EQ(pending.count(Lower(dir)), 0u) << "the folder of the kept settings is to go";
    }
    ExpectUserSettings();
}

// After Windows started again (or with nothing held): only the kept settings remain.
TEST(Restarted, OnlyTheSettingsRemain) {
    ExpectRegistryClean();
    const std::wstring dir = InstallDir();
    if (Env(L"FV_KEEP_CONFIG") == L"1") {
        EXPECT_EQ(FolderEntries(dir), std::vector<std::wstring>{L"config.ini"});
        ExpectSettings(dir + L"\\config.ini");
    } else {
        EXPECT_FALSE(Exists(dir)) << "the install folder is left";
    }
    for (const std::wstring& file : PendingDeletes()) {
        EXPECT_EQ(file.find(Lower(dir)), std::wstring::npos) << Narrow(file);
    }
    ExpectUserSettings();
}

}  // namespace
