// Which drawing routes Explorer's folder windows really take: per window class, the text and
// fill detours that calls on folder-window threads reached, and those whose calls went on to
// Windows' function as Explorer made them. Noted in memory on the paint path; the log gets
// one line per class, and one more only when a route is seen that its last line lacked.
#pragma once

#include <windows.h>

namespace Frostvane {

enum class Route : unsigned {
    DrawTextW,
    DrawTextExW,
    ExtTextOutW,
    DrawThemeText,
    DrawThemeTextEx,
    FillRect,
    PatBlt,
};

// One call of a detour, for its scope: noted as reached on a folder-window thread, and as
// passed through unless NoteRouteRedirected ran inside it. Only the outermost call of a thread
// counts: the detours' own calls, and those Windows' functions make inside a call, are no
// route of Explorer's. Keeps the caller's last error.
class RouteCall {
public:
    RouteCall(Route route, HDC dc) noexcept;
    ~RouteCall();
    RouteCall(const RouteCall&) = delete;
    RouteCall& operator=(const RouteCall&) = delete;

private:
    friend void NoteRouteRedirected() noexcept;
    int slot_ = -1;  // the class's place in the census; -1 when this call is not counted
    Route route_;
    bool redirected_ = false;
};

// The calling thread's calls in progress changed what reaches the DC: a text drawn with alpha
// or a fill changed.
void NoteRouteRedirected() noexcept;

// Writes a line for each class whose routes grew since its last line. Never on a paint path:
// at a frame's activation or end.
void WriteRouteCensus() noexcept;

}  // namespace Frostvane
