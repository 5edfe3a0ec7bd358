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
    made.reserve(70000);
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
    for (wchar_t& c : face) {
        c = c == L' ' ? L'_' : c;
    }
    return face + L"/" + std::to_wstring(info.lfHeight);
}

std::wstring DescribeGdiObject(unsigned index, unsigned type) {
    const auto handle = reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(index));
    switch (type) {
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
            const bool dib = GetObjectW(handle, sizeof section, &section) == sizeof section;
            return std::wstring(dib ? L"dib(" : L"bitmap(") + DescribeBitmap(handle) + L")";
        }
        case OBJ_FONT:
            return L"font(" + DescribeFont(handle) + L")";
        case OBJ_REGION: {
            RECT box{};
            const int kind = GetRgnBox(static_cast<HRGN>(handle), &box);
            return L"region(" + std::to_wstring(kind) + L":" + std::to_wstring(box.left) + L"," +
                   std::to_wstring(box.top) + L"," + std::to_wstring(box.right) + L"," +
                   std::to_wstring(box.bottom) + L")";
        }
        case OBJ_BRUSH: {
            LOGBRUSH brush{};
            GetObjectW(handle, sizeof brush, &brush);
            wchar_t text[40];
            swprintf(text, 40, L"brush(%u:%06lx)", brush.lbStyle, brush.lbColor);
            return text;
        }
        default:
            return L"type" + std::to_wstring(type);
    }
}

struct WindowCount {
    DWORD pid;
    long count;
};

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
struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

long ProcessHandles(std::map<int, long>& byType) {
    auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) {
        return -1;
    }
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
    const long room = GdiRoomLeft();
    // Wine's table holds 65,536 entries less a few reserved ones; only differences matter.
    counts.gdiObjects = 65536 - room;
    WalkGdiObjects(counts.gdiByType, counts.gdiHandles);
    counts.windows = ProcessWindows();
    counts.handles = ProcessHandles(counts.handlesByType);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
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
    swprintf(text, 160, L" windows=%ld handles=%ld workingset=%zu types=", windows, handles,
             workingSet);
    described += text;
    for (const auto& [type, count] : handlesByType) {
        described += std::to_wstring(type) + L":" + std::to_wstring(count) + L",";
    }
    return described;
}

std::wstring DescribeNewGdiObjects(const ResourceCounts& before, const ResourceCounts& after,
                                   size_t most) {
    std::wstring described;
    size_t count = 0;
    for (const auto& [index, type] : after.gdiHandles) {
        const auto was = before.gdiHandles.find(index);
        if (was != before.gdiHandles.end() && was->second == type) {
            continue;
        }
        if (count++ < most) {
            described += DescribeGdiObject(index, type) + L";";
        }
    }
    return L"count=" + std::to_wstring(count) + L" objects=" + described;
}
