/*
 * Takes a snapshot of the GDI objects, windows, kernel handles and working set that the calling
 * process holds, and turns two snapshots into text on what is new. MeasureResources runs the
 * counters one after another into a ResourceCounts, which stores plain numbers and type names and
 * keeps no object alive. The DescribeNew functions compare two snapshots and then query the new
 * entries live, so they must run in the measured process while those objects still exist.
 */
#include "resources.h"

#include "handle_origins.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// The GDI handle table is per process: fill what is left of it with brushes, count them,
// and free them again.
long GdiRoomLeft() {
    std::vector<HBRUSH> made;
    // More than the 65,536 values a table index can take, so the vector need not grow while the
    // table is being filled.
    made.reserve(70000);
    // Only a failed creation ends the loop, so the table is briefly full and a GDI object that
    // another thread tries to create then would fail too. Measure while the other threads are
    // idle, as RunSoak does with its threads waiting on events.
    for (;;) {
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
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

// Wine's GDI handles are a table index in the low word and a reuse count in the high one,
// which GetObjectType accepts as zero: every index is asked once.
void WalkGdiObjects(std::map<unsigned, long>& byType, std::map<unsigned, unsigned>& handles) {
    for (ULONG_PTR index = 0; index <= 0xFFFF; ++index) {
        // Zero is the answer for an index with no object, index 0 included, so free entries drop
        // out here.
        if (const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(index))) {
            ++byType[type];
            handles[static_cast<unsigned>(index)] = type;
        }
    }
}

std::wstring DescribeBitmap(HGDIOBJ bitmap) {
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap, sizeof info, &info) == 0) {
        return L"?";
    }
    return std::to_wstring(info.bmWidth) + L"x" + std::to_wstring(info.bmHeight) + L"x" +
           std::to_wstring(info.bmBitsPixel);
}

std::wstring DescribeFont(HGDIOBJ font) {
    LOGFONTW info{};
    if (!font || GetObjectW(font, sizeof info, &info) == 0) {
        return L"?";
    }
    std::wstring face = info.lfFaceName;
    // Spaces become underscores to keep the face one word in the log: "Segoe UI" with height -12
    // reads "Segoe_UI/-12".
    for (wchar_t& c : face) {
        c = c == L' ' ? L'_' : c;
    }
    return face + L"/" + std::to_wstring(info.lfHeight);
}

// Rebuilds a handle from the bare table index, as WalkGdiObjects asked for it, and trusts the type
// recorded there to choose the query.
std::wstring DescribeGdiObject(unsigned index, unsigned type) {
    const auto handle = reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(index));
    switch (type) {
        // A memory DC is told apart by the bitmap and font selected into it; GetCurrentObject only
        // lends those handles, so nothing is freed here.
        case OBJ_MEMDC:
            return L"memdc(" +
                   DescribeBitmap(GetCurrentObject(static_cast<HDC>(handle), OBJ_BITMAP)) + L"," +
                   DescribeFont(GetCurrentObject(static_cast<HDC>(handle), OBJ_FONT)) + L")";
        case OBJ_DC: {
            const HWND window = WindowFromDC(static_cast<HDC>(handle));
            wchar_t name[64] = {};
            if (window) {
                GetClassNameW(window, name, 64);
            }
            return std::wstring(L"dc(") + (window ? name : L"no-window") + L")";
        }
        case OBJ_BITMAP: {
            DIBSECTION section{};
            // GetObjectW fills a whole DIBSECTION only for a bitmap made by CreateDIBSection; for
            // others it returns the smaller size of a BITMAP.
            const bool dib = GetObjectW(handle, sizeof section, &section) == sizeof section;
            return std::wstring(dib ? L"dib(" : L"bitmap(") + DescribeBitmap(handle) + L")";
        }
        case OBJ_FONT:
            return L"font(" + DescribeFont(handle) + L")";
        case OBJ_REGION: {
            RECT box{};
            // The kind is GetRgnBox's result: 1 for an empty region, 2 for a single rectangle, 3
            // for a complex one. A plain 80 by 20 rectangle at the origin gives
            // "region(2:0,0,80,20)".
            const int kind = GetRgnBox(static_cast<HRGN>(handle), &box);
            return L"region(" + std::to_wstring(kind) + L":" + std::to_wstring(box.left) + L"," +
                   std::to_wstring(box.top) + L"," + std::to_wstring(box.right) + L"," +
                   std::to_wstring(box.bottom) + L")";
        }
        case OBJ_BRUSH: {
            LOGBRUSH brush{};
            GetObjectW(handle, sizeof brush, &brush);
            wchar_t text[40];
            // A COLORREF keeps blue in its high byte, so a solid brush of RGB(1, 2, 3) prints as
            // "brush(0:030201)".
            swprintf(text, 40, L"brush(%u:%06lx)", brush.lbStyle, brush.lbColor);
            return text;
        }
        default:
            return L"type" + std::to_wstring(type);
    }
}

// Carried through the enumeration callbacks as their LPARAM: the process to match goes in, the
// running total comes out.
struct WindowCount {
    DWORD pid;
    long count;
};

// Counts a descendant along with its top-level window, without asking for its own process.
// Returning TRUE keeps the enumeration going.
BOOL CALLBACK CountChild(HWND, LPARAM param) {
    reinterpret_cast<WindowCount*>(param)->count++;
    return TRUE;
}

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
        // Reusing the callback applies the same process test to message-only windows and counts
        // their children as well.
        CountTopLevel(w, LPARAM(&counter));
    }
    return counter.count;
}

// NtQueryObject's classes 1 (the name) and 2 (the type), both a UNICODE_STRING first.
struct CountedString {
    // In bytes, not characters, which is why ObjectString divides it by the size of a wchar_t: 10
    // bytes make the 5 characters of "Event".
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
};
using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtQueryInformationThreadFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

std::wstring ObjectString(HANDLE handle, ULONG infoClass) {
    static const auto query = reinterpret_cast<NtQueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    // Holds the header and the characters its pointer refers to, hence the alignment. A failed
    // query, such as a result too long for the buffer, gives "?", while an object without a name
    // gives an empty string.
    alignas(8) char buffer[2048] = {};
    ULONG needed = 0;
    if (!query || query(handle, infoClass, buffer, sizeof buffer - 2, &needed) != 0) {
        return L"?";
    }
    const auto* text = reinterpret_cast<const CountedString*>(buffer);
    return text->buffer ? std::wstring(text->buffer, text->length / sizeof(wchar_t)) : L"";
}

std::wstring TypeName(HANDLE handle) {
    return ObjectString(handle, 2);
}

// The process's own handles, each value asked for its type, from the lowest on: Wine gives out
// the lowest free value, so the walk ends 4096 values past the last handle it met. (The
// system's handle table, NtQuerySystemInformation's class 16, is no way under Wine 8: its
// wineserver crashes when that is asked while another program of the same server is being
// started, as beside other tests.)
long ProcessHandles(std::map<std::wstring, long>& byType,
                    std::map<unsigned, std::wstring>& handleTable) {
    long mine = 0;
    unsigned last = 0;
    // Handle values are multiples of 4. With the last handle met at 0x100 (256), the walk goes on
    // to 256 + 16384 = 16640 before it gives up; each further handle moves that end along, up to
    // the fixed limit.
    for (unsigned value = 4; value < 0x40000 && value < last + 4096 * 4 + 4; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
        DWORD flags = 0;
        // Fails for a value that is not an open handle, so only open ones are asked for their
        // type.
        if (!GetHandleInformation(handle, &flags)) {
            continue;
        }
        std::wstring type = TypeName(handle);
        type = type.empty() ? L"unnamed" : type;  // Wine names not every type
        ++mine;
        ++byType[type];
        handleTable[value] = type;
        last = value;
    }
    return mine;
}

// A thread's id, the module its start address lies in and whether it has ended.
std::wstring DescribeThread(HANDLE thread) {
    static const auto query = reinterpret_cast<NtQueryInformationThreadFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    std::wstring module = L"?";
    if (query && query(thread, 9, &start, sizeof start, nullptr) == 0) {  // its start address
        module = ModuleNameAt(start);
    }
    // A thread object is signaled once its thread has ended, and a zero timeout only polls it. Any
    // other result, a failed wait included, reads as alive.
    return L"id " + std::to_wstring(GetThreadId(thread)) + L" from " + module +
           (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0 ? L" ended" : L" alive");
}

}  // namespace

ResourceCounts MeasureResources() {
    ResourceCounts counts;
    // The filling brushes are gone again before WalkGdiObjects runs, which would otherwise list
    // them as alive. Room for 65,000 brushes makes gdiObjects 536.
    const long room = GdiRoomLeft();
    // Wine's table holds 65,536 entries less a few reserved ones; only differences matter.
    counts.gdiObjects = 65536 - room;
    WalkGdiObjects(counts.gdiByType, counts.gdiHandles);
    counts.windows = ProcessWindows();
    counts.handles = ProcessHandles(counts.handlesByType, counts.handleTable);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    // On failure the working set stays 0 and the other counts still stand.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
        counts.workingSet = memory.WorkingSetSize;
    }
    return counts;
}

std::wstring ResourceCounts::Describe() const {
    wchar_t text[160];
    std::wstring described = L"gdi=" + std::to_wstring(gdiObjects) + L" gdi-types=";
    for (const auto& [type, count] : gdiByType) {
        described += std::to_wstring(type) + L":" + std::to_wstring(count) + L",";
    }
    // Only numbers go through the fixed buffer; type names, whose length is not known, are
    // appended to the string instead.
    swprintf(text, 160, L" windows=%ld handles=%ld workingset=%zu types=", windows, handles,
             workingSet);
    described += text;
    for (const auto& [type, count] : handlesByType) {
        described += type + L":" + std::to_wstring(count) + L",";
    }
    return described;
}

std::wstring DescribeNewGdiObjects(const ResourceCounts& before, const ResourceCounts& after,
                                   size_t most) {
    std::wstring described;
    size_t count = 0;
    for (const auto& [index, type] : after.gdiHandles) {
        const auto was = before.gdiHandles.find(index);
        // An index holding the same type in both snapshots counts as the same object; one that now
        // holds another type counts as new.
        if (was != before.gdiHandles.end() && was->second == type) {
            continue;
        }
        // The count runs on past the limit: 45 new objects with a limit of 40 give "count=45" and
        // 40 descriptions.
        if (count++ < most) {
            described += DescribeGdiObject(index, type) + L";";
        }
    }
    return L"count=" + std::to_wstring(count) + L" objects=" + described;
}

std::wstring DescribeNewHandles(const ResourceCounts& before, const ResourceCounts& after,
                                std::wstring (*origin)(unsigned value), size_t most) {
    // Adding the later counts and subtracting the earlier ones also covers a type found in just
    // one snapshot, since a missing entry starts at 0. Events going from 11 to 12 give "Event:+1".
    std::map<std::wstring, long> moved;
    for (const auto& [type, count] : after.handlesByType) {
        moved[type] += count;
    }
    for (const auto& [type, count] : before.handlesByType) {
        moved[type] -= count;
    }
    std::wstring described = L"moved=";
    for (const auto& [type, change] : moved) {
        if (change != 0) {
            described += type + L":" + (change > 0 ? L"+" : L"") + std::to_wstring(change) + L",";
        }
    }
    described += L" new=";
    size_t count = 0;
    for (const auto& [value, type] : after.handleTable) {
        const auto was = before.handleTable.find(value);
        if (was != before.handleTable.end() && was->second == type) {
            continue;
        }
        if (count++ >= most) {
            continue;
        }
        const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
        wchar_t number[16];
        swprintf(number, 16, L"%04x", value);
        // A thread is described by its id, start module and state, other handles by their object
        // name.
        std::wstring what = type == L"Thread" ? DescribeThread(handle) : ObjectString(handle, 1);
        for (wchar_t& c : what) {
            // Semicolons end an entry and spaces separate the fields of the line, so neither may
            // remain inside a name.
            c = c == L' ' || c == L';' ? L'_' : c;
        }
        described += std::wstring(number) + L":" + type + L"(" + what + L")" +
                     (origin ? origin(value) : L"") + L";";
    }
    return described + L" count=" + std::to_wstring(count);
}
