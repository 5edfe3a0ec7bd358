// The crash-loop guard's notes, one per process installing hooks, under
// HKCU\Software\Frostvane\Starts: the value's name is the process id, its data the process's
// start time. A note whose process is still running is no unclean end; one whose process has
// ended (or whose id now names another process) is.
#pragma once

#include <windows.h>

namespace Frostvane {

inline constexpr wchar_t StartNotesKey[] = L"Software\\Frostvane\\Starts";

// Counts, and removes, the notes of processes that ended without clearing theirs. Notes of
// processes still running stay. A note that cannot be read as one counts as ended.
DWORD TakeEndedStartNotes() noexcept;
// Writes this process's note, and prepares its clearing at a clean end; false when the note
// cannot be written.
bool WriteOwnStartNote() noexcept;
// Clears this process's note and the count of unclean ends, through advapi32.
void ClearOwnStartNote() noexcept;
// The same through ntdll's registry calls alone, on keys opened by WriteOwnStartNote: the
// calls Windows permits under the loader lock, for DllMain's process detach.
void ClearOwnStartNoteUnderLoaderLock() noexcept;
// Removes every note (registration starts the guard afresh).
void ClearAllStartNotes() noexcept;

}  // namespace Frostvane
