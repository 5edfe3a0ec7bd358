/*
 * Takes a snapshot of the objects the process holds by probing and enumerating, and formats it as
 * text for the log. MeasureResources runs the GDI, window and handle counts one after the other
 * and adds the working set, so the numbers are not from one instant. They are meant for comparing
 * two snapshots taken while the other threads are quiet.
 */
#include "resources.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <vector>

namespace {

// The GDI handle table is per process: fill what is left of it with brushes, count them,
// and free them again.
long GdiRoomLeft() {
    std::vector<HBRUSH> made;
    // Room for more brushes than the table has entries, so the vector does not grow while the
    // table is being filled.
    made.reserve(70000);
    for (;;) {
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        // A null brush is the sign that the table is full. Until the brushes are deleted, other
        // threads may fail to create GDI objects too.
        if (!brush) {
            break;
        }
        made.push_back(brush);
    }
    for (HBRUSH brush : made) {
        DeleteObject(brush);
    }
    return long(made.size());
}

struct WindowCount {
    DWORD pid;
    long count;
};

BOOL CALLBACK CountChild(HWND, LPARAM param) {
    reinterpret_cast<WindowCount*>(param)->count++;
    return TRUE;
}

// Serves as the callback of EnumWindows and is also called directly for message-only windows.
// Returning TRUE keeps the enumeration going past windows of other processes.
BOOL CALLBACK CountTopLevel(HWND window, LPARAM param) {
    auto* counter = reinterpret_cast<WindowCount*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == counter->pid) {
        counter->count++;
        EnumChildWindows(window, CountChild, param);  // all descendants
    }
    return TRUE;
}

long ProcessWindows() {
    WindowCount counter{GetCurrentProcessId(), 0};
    EnumWindows(CountTopLevel, LPARAM(&counter));
    // Message-only windows are not top-level windows of the desktop.
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
        CountTopLevel(w, LPARAM(&counter));
    }
    return counter.count;
}

// SYSTEM_HANDLE_INFORMATION (class 16) of NtQuerySystemInformation.
struct SystemHandleEntry {
    ULONG ownerPid;
    UCHAR objectType;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
// The array is declared with one entry, but count entries follow in the buffer.
struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Returns -1 when the function is not found or no attempt succeeds; byType is filled only on
// success.
long ProcessHandles(std::map<int, long>& byType) {
    auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) {
        return -1;
    }
    // Starts at 1 MiB and doubles after each failed query, so the eighth and last attempt uses 128
    // MiB.
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        LONG status = query(16, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
            const DWORD pid = GetCurrentProcessId();
            long mine = 0;
            for (ULONG i = 0; i < table->count; ++i) {
                if (table->entries[i].ownerPid == pid) {
                    ++mine;
                    ++byType[table->entries[i].objectType];
                }
            }
            return mine;
        }
        buffer.resize(buffer.size() * 2);  // STATUS_INFO_LENGTH_MISMATCH
    }
    return -1;
}

}  // namespace

ResourceCounts MeasureResources() {
    ResourceCounts counts;
    // If 65,000 brushes could be made, the result is 536. The reserved entries are part of that
    // and cancel out when two counts are subtracted.
    const long room = GdiRoomLeft();
    // Wine's table holds 65,536 entries less a few reserved ones; only differences matter.
    counts.gdiObjects = 65536 - room;
    counts.windows = ProcessWindows();
    counts.handles = ProcessHandles(counts.handlesByType);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    // If this fails, the working set stays 0 and the other counts are still returned.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
        counts.workingSet = memory.WorkingSetSize;
    }
    return counts;
}

// The map is ordered by type index, so two descriptions list their types in the same order.
// Handles of types 5 and 7 could end the line as "types=5:20,7:100,", with the last comma kept.
std::wstring ResourceCounts::Describe() const {
    wchar_t text[160];
    swprintf(text, 160, L"gdi=%ld windows=%ld handles=%ld workingset=%zu types=", gdiObjects,
             windows, handles, workingSet);
    std::wstring described = text;
    for (const auto& [type, count] : handlesByType) {
        described += std::to_wstring(type) + L":" + std::to_wstring(count) + L",";
    }
    return described;
}
