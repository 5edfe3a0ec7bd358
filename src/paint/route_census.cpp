// The route census: a fixed table of window classes with a bit per route, filled by the
// detours and written to the log at a quiet moment.
#include "paint/route_census.h"

#include "platform/log.h"
#include "platform/scoped.h"
#include "tracking/thread_registry.h"

#include <atomic>
#include <cwchar>

namespace Frostvane {

namespace {

constexpr const wchar_t* RouteNames[] = {L"DrawTextW",     L"DrawTextExW",     L"ExtTextOutW",
                                         L"DrawThemeText", L"DrawThemeTextEx", L"FillRect",
                                         L"PatBlt"};
constexpr unsigned RouteCount = sizeof RouteNames / sizeof RouteNames[0];

// A window class's routes. The first place is for DCs of no window (memory DCs, paint
// buffers), the last for classes beyond the table's room.
struct ClassRoutes {
    std::atomic<ATOM> atom{0};
    std::atomic<HWND> lastWindow{nullptr};  // the class's window seen last: known without a call
    std::atomic<bool> named{false};
    wchar_t name[64] = {};
    std::atomic<unsigned> reached{0};
    std::atomic<unsigned> passed{0};
    std::atomic<unsigned> logged{0};  // reached, and passed shifted by 16, as last written
};

constexpr int NoWindow = 0;
constexpr int Places = 32;
constexpr int Overflow = Places - 1;
ClassRoutes Census[Places];

// The TLS slot that holds the calling thread's outermost RouteCall.
DWORD CallSlot() noexcept {
    static const DWORD slot = TlsAlloc();
    return slot;
}

// The place of the class of the DC's window, or of the pane painting on the thread for a DC
// of no window (Explorer's panes draw through paint buffers); a class seen first is named from
// the window.
int PlaceOf(HDC dc, const FolderWindowRecord& record) noexcept {
    const FolderView* painting = record.painting;
    const HWND pane =
        painting ? (painting->PaintingTree() ? painting->Tree() : painting->View()) : nullptr;
    // The paint's own DC, which most calls draw on, is the pane's without asking.
    HWND window = painting && dc == painting->PaintDc() ? pane : WindowFromDC(dc);
    if (!window) {
        window = pane;
    }
    if (!window) {
        return NoWindow;
    }
    for (int place = NoWindow + 1; place < Overflow; ++place) {
        if (Census[place].lastWindow.load(std::memory_order_relaxed) == window) {
            return place;
        }
    }
    const ATOM atom = static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM));
    if (atom == 0) {
        return NoWindow;
    }
    for (int place = NoWindow + 1; place < Overflow; ++place) {
        ATOM seen = Census[place].atom.load(std::memory_order_acquire);
        if (seen == 0 && Census[place].atom.compare_exchange_strong(seen, atom)) {
            if (!GetClassNameW(window, Census[place].name, 64)) {
                wcscpy(Census[place].name, L"?");
            }
            Census[place].named.store(true, std::memory_order_release);
            seen = atom;
        }
        if (seen == atom) {
            Census[place].lastWindow.store(window, std::memory_order_relaxed);
            return place;
        }
    }
    return Overflow;
}

// Sets a route's bit, reading first: once set, a shared line is not written again.
void Note(std::atomic<unsigned>& bits, Route route) noexcept {
    const unsigned bit = 1u << static_cast<unsigned>(route);
    if (!(bits.load(std::memory_order_relaxed) & bit)) {
        bits.fetch_or(bit, std::memory_order_relaxed);
    }
}

void AppendRoutes(unsigned bits, wchar_t* out, size_t room) noexcept {
    out[0] = L'\0';
    for (unsigned route = 0; route < RouteCount; ++route) {
        if (bits & (1u << route)) {
            if (out[0]) {
                wcsncat(out, L",", room - wcslen(out) - 1);
            }
            wcsncat(out, RouteNames[route], room - wcslen(out) - 1);
        }
    }
    if (!out[0]) {
        wcsncpy(out, L"none", room);
    }
}

}  // namespace

RouteCall::RouteCall(Route route, HDC dc) noexcept : route_(route) {
    const KeepLastError keep;
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (!record || CallSlot() == TLS_OUT_OF_INDEXES || TlsGetValue(CallSlot())) {
        return;
    }
    slot_ = PlaceOf(dc, *record);
    Note(Census[slot_].reached, route);
    TlsSetValue(CallSlot(), this);
}

RouteCall::~RouteCall() {
    if (slot_ < 0) {
        return;
    }
    const KeepLastError keep;
    TlsSetValue(CallSlot(), nullptr);
    if (!redirected_) {
        Note(Census[slot_].passed, route_);
    }
}

void NoteRouteRedirected() noexcept {
    if (CallSlot() == TLS_OUT_OF_INDEXES) {
        return;
    }
    const KeepLastError keep;
    if (auto* call = static_cast<RouteCall*>(TlsGetValue(CallSlot()))) {
        call->redirected_ = true;
    }
}

void WriteRouteCensus() noexcept {
    for (int place = 0; place < Places; ++place) {
        ClassRoutes& routes = Census[place];
        const unsigned reached = routes.reached.load(std::memory_order_relaxed);
        const unsigned passed = routes.passed.load(std::memory_order_relaxed);
        const unsigned bits = reached | passed << 16;
        if (reached == 0 || (place != NoWindow && place != Overflow &&
                             !routes.named.load(std::memory_order_acquire))) {
            continue;
        }
        const unsigned logged = routes.logged.exchange(bits, std::memory_order_relaxed);
        if ((bits & ~logged) == 0) {
            continue;
        }
        wchar_t reachedNames[160];
        wchar_t passedNames[160];
        AppendRoutes(reached, reachedNames, 160);
        AppendRoutes(passed, passedNames, 160);
        const wchar_t* name = place == NoWindow   ? L"(no-window)"
                              : place == Overflow ? L"(other-classes)"
                                                  : routes.name;
        Log::Line(L"routes class=%ls reached=%ls passed=%ls", name, reachedNames, passedNames);
    }
}

}  // namespace Frostvane
