// The crash-loop guard's per-process notes: written and judged at start-up, cleared after the
// guard's delay through advapi32 and at a clean end through ntdll alone.
#include "host/start_notes.h"

#include "host/startup_guard.h"
#include "platform/scoped.h"

#include <sddl.h>
#include <winternl.h>

#include <cwchar>
#include <string>
#include <vector>

// ntdll's own registry calls (ZwOpenKey and ZwDeleteValueKey in the driver documentation):
// they load nothing and take no lock of advapi32.
extern "C" NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
extern "C" NTSTATUS NTAPI NtDeleteValueKey(HANDLE key, PUNICODE_STRING name);

namespace Frostvane {

namespace {

// This process's note and count, opened at start-up for the clean end's clearing.
UniqueHandle NotesKeyHandle;
UniqueHandle GuardKeyHandle;
wchar_t OwnNoteName[16] = {};

using LocalText = Unique<wchar_t*, LocalFree>;

uint64_t StartTimeOf(HANDLE process) noexcept {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) {
        return 0;
    }
    return static_cast<uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// True when the process with this id is running and is the one that started at `startTime`,
// not a later process given the same id.
bool StillRunning(DWORD processId, uint64_t startTime) noexcept {
    if (processId == GetCurrentProcessId()) {
        return false;  // a note of an earlier process with this one's id
    }
    const UniqueHandle process{
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId)};
    if (!process) {
        return false;
    }
    return StartTimeOf(process.get()) == startTime &&
           WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool ParseProcessId(const wchar_t* name, DWORD* id) noexcept {
    if (!*name) {
        return false;
    }
    uint64_t value = 0;
    for (const wchar_t* c = name; *c; ++c) {
        if (*c < L'0' || *c > L'9' || value > 0xFFFFFFFFu / 10) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*c - L'0');
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    *id = static_cast<DWORD>(value);
    return true;
}

// "\Registry\User\<the user's SID>\Software\Frostvane": HKEY_CURRENT_USER's key as ntdll
// names it. Empty when the token cannot be read.
std::wstring NativeGuardKeyPath() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
        return {};
    }
    LocalText sid;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sid.put())) {
        return {};
    }
    return std::wstring(L"\\Registry\\User\\") + sid.get() + L"\\" + FrostvaneKey;
}

UniqueHandle OpenNativeKey(const std::wstring& path) noexcept {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    UniqueHandle key;
    if (NtOpenKey(key.put(), KEY_SET_VALUE, &attributes) < 0) {
        key.release();  // a failed open may leave anything there
    }
    return key;
}

void DeleteNativeValue(const UniqueHandle& key, const wchar_t* value) noexcept {
    if (!key) {
        return;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, value);
    NtDeleteValueKey(key.get(), &name);
}

}  // namespace

DWORD TakeEndedStartNotes() noexcept {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, StartNotesKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      key.put()) != ERROR_SUCCESS) {
        return 0;
    }
    struct Note {
        wchar_t name[64];
        bool ended;
    };
    std::vector<Note> notes;
    try {
        for (DWORD index = 0;; ++index) {
            Note note{};
            DWORD nameLength = 64;
            DWORD type = REG_NONE;
            uint64_t data[8] = {};
            DWORD size = sizeof(data);
            const LSTATUS read = RegEnumValueW(key.get(), index, note.name, &nameLength, nullptr,
                                               &type, reinterpret_cast<BYTE*>(data), &size);
            if (read == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (read != ERROR_SUCCESS) {
                continue;  // a name or data longer than any note of ours: left alone
            }
            DWORD processId = 0;
            note.ended = type != REG_QWORD || size != sizeof(uint64_t) ||
                         !ParseProcessId(note.name, &processId) ||
                         !StillRunning(processId, data[0]);
            notes.push_back(note);
        }
    } catch (...) {
        // No memory for the list: the notes read so far are judged.
    }
    DWORD ended = 0;
    for (const Note& note : notes) {
        // Removed by whichever start removes it first: two processes starting together count
        // an ended note once.
        if (note.ended && RegDeleteValueW(key.get(), note.name) == ERROR_SUCCESS) {
            ++ended;
        }
    }
    return ended;
}

bool WriteOwnStartNote() noexcept {
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, StartNotesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    swprintf(OwnNoteName, 16, L"%lu", GetCurrentProcessId());
    const uint64_t startTime = StartTimeOf(GetCurrentProcess());
    if (RegSetValueExW(key.get(), OwnNoteName, 0, REG_QWORD,
                       reinterpret_cast<const BYTE*>(&startTime),
                       sizeof(startTime)) != ERROR_SUCCESS) {
        return false;
    }
    // Opened afresh: registration may have removed the keys since an earlier note.
    GuardKeyHandle.reset();
    NotesKeyHandle.reset();
    try {
        const std::wstring path = NativeGuardKeyPath();
        if (!path.empty()) {
            GuardKeyHandle = OpenNativeKey(path);
            NotesKeyHandle = OpenNativeKey(path + L"\\Starts");
        }
    } catch (...) {
        // No memory for the path: the clean end cannot clear the note.
    }
    return true;
}

void ClearOwnStartNote() noexcept {
    if (!OwnNoteName[0]) {
        return;
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, StartNotesKey, OwnNoteName);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, FrostvaneKey, UncleanStartsValue);
}

void ClearOwnStartNoteUnderLoaderLock() noexcept {
    if (!OwnNoteName[0]) {
        return;
    }
    DeleteNativeValue(NotesKeyHandle, OwnNoteName);
    DeleteNativeValue(GuardKeyHandle, UncleanStartsValue);
}

void ClearAllStartNotes() noexcept {
    RegDeleteTreeW(HKEY_CURRENT_USER, StartNotesKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, StartNotesKey);
}

}  // namespace Frostvane
