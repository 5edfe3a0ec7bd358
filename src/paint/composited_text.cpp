// The composited drawing of the plain GDI text routes, with the kept "Menu" theme.
#include "paint/composited_text.h"

#include "paint/buffered_text.h"
#include "paint/menu_theme.h"
#include "tracking/thread_registry.h"

namespace Frostvane {

ThreadSet DrawTextDrawing;
ThreadSet ExtTextOutDrawing;

namespace {

// The thread's folder window, whose WM_THEMECHANGED says that kept themes are stale.
HWND ThemeWatchWindow() noexcept {
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    const FolderView* view = record ? record->Drawn() : nullptr;
    return view ? view->Frame() : nullptr;
}

}  // namespace

bool DrawCompositedText(HDC dc, const RECT& box, DTT_CALLBACK_PROC callback, LPARAM lParam,
                        CompositedText& text, TextCacheQuery* query) noexcept {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
    options.crText = GetTextColor(dc);
    options.pfnDrawTextCallback = callback;
    options.lParam = lParam;
    bool drawn = false;
    const bool painted = BufferedTextPaint(
        dc, &box,
        [&](HDC buffer) noexcept {
            MenuTheme theme(ThemeWatchWindow());
            if (!theme.get()) {
                return false;
            }
            HRESULT result = text.Draw(theme.get(), buffer, options);
            // A kept theme that fails may have gone stale: once more with a fresh one.
            if (FAILED(result) && text.MayRetry() && theme.Renew() && theme.get()) {
                result = text.Draw(theme.get(), buffer, options);
            }
            drawn = SUCCEEDED(result) && text.Drawn();
            if (drawn && query) {
                query->answer = text.Answer();
            }
            return drawn;
        },
        query);
    return painted && (drawn || (query && query->hit));
}

}  // namespace Frostvane
