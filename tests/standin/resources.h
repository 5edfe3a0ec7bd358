// What a process holds of GDI, USER and kernel objects, measured in ways that work under Wine
// (where GetGuiResources and GetProcessHandleCount answer 0).
#pragma once

#include <cstddef>
#include <map>
#include <string>

struct ResourceCounts {
    // GDI objects alive: the room of the process's GDI handle table used up, i.e. the table's
    // capacity less how many brushes can still be created.
    long gdiObjects = 0;
    // The same by type (OBJ_DC, OBJ_BITMAP, ...), found by asking GetObjectType of every
    // handle value the table can hold: under Wine a handle's upper word may be left zero.
    std::map<unsigned, long> gdiByType;
    std::map<unsigned, unsigned> gdiHandles;  // table index -> type, of every object alive
    // USER objects of the process that the stand-in and the DLL make: its windows (top-level,
    // child and message-only), counted by enumeration.
    long windows = 0;
    // Kernel handles of the process, each of its handle values asked.
    long handles = 0;
    std::map<std::wstring, long> handlesByType;    // type name ("Event", "Key"...) -> count
    std::map<unsigned, std::wstring> handleTable;  // handle value -> type name
    size_t workingSet = 0;                         // bytes

    std::wstring Describe() const;
};

ResourceCounts MeasureResources();

// What each GDI object alive in `after` and not in `before` is (its type, size, face or box),
// at most `most` of them: where a count that moved went.
std::wstring DescribeNewGdiObjects(const ResourceCounts& before, const ResourceCounts& after,
                                   size_t most = 40);

// The kernel handles by type that differ between `before` and `after` ("Event:+1,Thread:-1")
// and what each handle open in `after` and not in `before` is (its value, type and name; a
// thread's id, start module and whether it has ended, and what `origin` says of its value), at
// most `most` of them.
std::wstring DescribeNewHandles(const ResourceCounts& before, const ResourceCounts& after,
                                std::wstring (*origin)(unsigned value) = nullptr, size_t most = 40);
