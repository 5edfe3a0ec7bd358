// The state behind each change, and the message Windows sends with it.
#include "live_state.h"

#include <objbase.h>
#include <wtsapi32.h>

#include <memory>

#include "backdrop_log.h"
#include "config_file.h"
#include "folder_window.h"
#include "resources.h"
#include "log.h"
#include "wine_fidelity.h"

namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Battery saver's power setting, from Microsoft's list of power setting GUIDs.
constexpr GUID kPowerSavingStatus = {
    0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};

// Set once the user's own value has been read, so that later changes do not take a value written
// here for the original.
bool transparencySaved = false;
bool transparencyExisted = false;
DWORD transparencyBefore = 1;
bool contrastChanged = false;

// With an original value of 1, the changes 0, 1, 0 still restore 1, because the value is read
// before the first write only. Where the value did not exist, transparencyExisted stays false and
// RestoreLiveState deletes it instead of writing one.
void SetTransparency(DWORD value) {
    if (!transparencySaved) {
        DWORD size = sizeof(transparencyBefore);
        transparencyExisted =
            RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", RRF_RT_REG_DWORD,
                         nullptr, &transparencyBefore, &size) == ERROR_SUCCESS;
        transparencySaved = true;
    }
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", REG_DWORD, &value,
                    sizeof(value));
}

// Reads the current settings first so that the other flags and the scheme go back unchanged. The
// last argument of 0 asks for no broadcast; ApplyLiveChange sends WM_SETTINGCHANGE to the frames
// itself.
bool SetHighContrast(bool on) {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
    contrast.dwFlags = on ? (contrast.dwFlags | HCF_HIGHCONTRASTON)
                          : (contrast.dwFlags & ~DWORD(HCF_HIGHCONTRASTON));
    contrastChanged = true;
    return SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != FALSE;
}

// POWERBROADCAST_SETTING declares its Data as a single byte; the bytes after it make room for the
// DWORD that is copied there.
struct PowerSetting {
    POWERBROADCAST_SETTING head;
    BYTE rest[sizeof(DWORD)];
};

}  // namespace

// Splits at the first "=": "battery=1" gives the name "battery" and on. Without "=" the whole text
// is the name, and a value other than "1" means off. SendMessageW returns after the frame has
// handled the message, so by the end of the call every frame has reacted.
bool ApplyLiveChange(const std::wstring& change, const std::vector<HWND>& frames) {
    const size_t equals = change.find(L'=');
    const std::wstring name = change.substr(0, equals);
    const bool on = equals != std::wstring::npos && change.substr(equals + 1) == L"1";
    const auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        for (HWND frame : frames) {
            SendMessageW(frame, message, wParam, lParam);
        }
    };
    bool done = true;
    // What the frame does with the message is logged between these two lines.
    LogLine(L"live begin change=%ls", change.c_str());
    if (name == L"transparency") {
        // The state is written before the message goes out, because a frame that reads it while
        // handling the message must find the new value.
        SetTransparency(on ? 1 : 0);
        send(WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    } else if (name == L"contrast") {
        done = SetHighContrast(on);
        send(WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    } else if (name == L"battery") {
        FidelitySetBatterySaver(on);
        PowerSetting setting{};
        setting.head.PowerSetting = kPowerSavingStatus;
        setting.head.DataLength = sizeof(DWORD);
        const DWORD value = on ? 1 : 0;
        memcpy(setting.head.Data, &value, sizeof(value));
        // The frames get a pointer to a local variable, which works because the send is
        // synchronous; a posted message would arrive after it is gone.
        send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&setting));
    } else if (name == L"remote") {
        FidelitySetRemoteSession(on);
        send(WM_WTSSESSION_CHANGE, on ? WTS_REMOTE_CONNECT : WTS_CONSOLE_CONNECT, 1);
    } else if (name == L"enabled") {
        WriteConfigText(on ? "[config]\r\nenabled=true\r\n" : "[config]\r\nenabled=false\r\n");
        // Registering the same string yields the same message number throughout the session, so
        // sender and receiver need to share only the text.
        send(RegisterWindowMessageW(L"Frostvane.SettingsChanged"), 0, 0);
    } else if (name == L"composition") {
        // Nothing is changed here or for "theme": the message alone is the change.
        send(WM_DWMCOMPOSITIONCHANGED, 0, 0);
    } else if (name == L"theme") {
        send(WM_THEMECHANGED, 0, 0);
    } else if (name == L"dpi") {
        // The same DPI (Wine cannot change a window's): the frame follows all the same.
        for (HWND frame : frames) {
            // The frame's present rectangle is passed as the suggested one, so a frame that
            // follows it keeps its place and size.
            RECT rect;
            GetWindowRect(frame, &rect);
            const WORD dpi = static_cast<WORD>(GetDpiForWindow(frame));
            SendMessageW(frame, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                         reinterpret_cast<LPARAM>(&rect));
        }
    } else {
        done = false;
    }
    LogLine(L"live change=%ls done=%d", change.c_str(), done ? 1 : 0);
    return done;
}

// Sends no message, so windows still open are not told of the restored state. The saved flags are
// cleared, so a second call leaves the registry and high contrast alone, and a later change saves
// the original afresh.
void RestoreLiveState() {
    if (transparencySaved) {
        if (transparencyExisted) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", REG_DWORD,
                            &transparencyBefore, sizeof(transparencyBefore));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency");
        }
        transparencySaved = false;
    }
    if (contrastChanged) {
        SetHighContrast(false);
        // Cleared after the call, because SetHighContrast sets it again.
        contrastChanged = false;
    }
    FidelitySetRemoteSession(FALSE);
    FidelitySetBatterySaver(FALSE);
}

namespace {

// PickChange takes its index modulo 8, which has to match the number of names here.
const wchar_t* const kSoakChanges[] = {L"transparency", L"contrast",    L"battery", L"remote",
                                       L"enabled",      L"composition", L"theme",   L"dpi"};

// A change picked by `random`, and its value where it has one.
std::wstring PickChange(uint32_t& random) {
    // A linear congruential step that wraps at 32 bits, so a seed gives the same changes in every
    // run. Seed 7 becomes 1025555898: shifted right by 16 and taken modulo 8 that is 0,
    // "transparency", and bit 8 is set, so the result is "transparency=1".
    random = random * 1664525u + 1013904223u;
    const std::wstring name = kSoakChanges[(random >> 16) % 8];
    if (name == L"composition" || name == L"theme" || name == L"dpi") {
        return name;
    }
    return name + ((random >> 8) % 2 ? L"=1" : L"=0");
}

// Lives on RunLiveSoak's stack and carries the options in and the exit code out.
struct LiveSoak {
    const StandinOptions* options;
    int result = 0;
};

// Makes, changes, paints and closes the windows all on this one thread, since a window belongs to
// the thread that made it. Black views without a backdrop and leftover objects are written to the
// log and do not alter the result.
DWORD WINAPI LiveSoakThread(LPVOID parameter) {
    auto* soak = static_cast<LiveSoak*>(parameter);
    const StandinOptions& options = *soak->options;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::unique_ptr<FolderWindow>> windows;
    std::vector<HWND> frames;
    for (size_t i = 0; i < options.locations.size(); ++i) {
        windows.push_back(std::make_unique<FolderWindow>(int(i), options.locations[i], options));
        if (!windows.back()->Open(false)) {
            // The run goes on with the remaining windows; the code reaches the caller at the end.
            soak->result = 4;
        }
        frames.push_back(windows.back()->FrameWindow());
    }
    const auto paintAll = [&] {
        for (auto& window : windows) {
            window->Paint(1);
        }
    };
    // What a process's first activation keeps, before the first count (see the soak).
    if (!windows.empty()) {
        windows.front()->ActivateWithinThread();
    }
    // Every change off and on once, so that what a change makes once per process exists.
    for (const wchar_t* name : kSoakChanges) {
        // The names without a value get "=0" and "=1" as well; ApplyLiveChange cuts the value off
        // and ignores it, so they are simply sent twice.
        ApplyLiveChange(std::wstring(name) + L"=0", frames);
        ApplyLiveChange(std::wstring(name) + L"=1", frames);
    }
    // And a first round of random ones, painted, for what only a mix of them makes once.
    uint32_t warmUp = 7;
    for (int n = 0; n < 50; ++n) {
        ApplyLiveChange(PickChange(warmUp), frames);
        paintAll();
    }
    for (const wchar_t* change :
         {L"transparency=1", L"contrast=0", L"battery=0", L"remote=0", L"enabled=1"}) {
        // The random round ends in an arbitrary state. Fixing it here, and to the same values
        // before the second count, lets the two counts compare like with like.
        ApplyLiveChange(change, frames);
    }
    paintAll();
    // The result is dropped: whatever a first measurement itself creates then already exists when
    // the baseline is taken.
    MeasureResources();
    const ResourceCounts before = MeasureResources();
    LogLine(L"livesoak before %ls", before.Describe().c_str());

    uint32_t random = 20261226;
    int blackWithoutBackdrop = 0;
    int restyledSeen = 0;
    int plainSeen = 0;
    for (int n = 0; n < options.liveToggles; ++n) {
        const std::wstring change = PickChange(random);
        ApplyLiveChange(change, frames);
        paintAll();
        for (auto& window : windows) {
            const Frame& view = window->ViewFrame();
            // Skips a view that has no picture yet and locations that start with "::{", the
            // shell's notation for a folder named by its class identifier.
            if (view.Empty() || window->Location().find(L"::{") == 0) {
                continue;
            }
            // Below the items the view shows its background only.
            const bool black = view.At(10, view.height - 10) == 0;
            const bool shown = BackdropShown(window->FrameWindow());
            (black ? restyledSeen : plainSeen) += 1;
            if (black && !shown) {
                ++blackWithoutBackdrop;
                LogLine(L"livesoak black-without-backdrop window=%d after=%ls", window->Index(),
                        change.c_str());
            }
        }
    }
    // Back to a desktop that allows the backdrop, as before the first count.
    for (const wchar_t* change :
         {L"transparency=1", L"contrast=0", L"battery=0", L"remote=0", L"enabled=1"}) {
        ApplyLiveChange(change, frames);
    }
    paintAll();
    ResourceCounts after = MeasureResources();
    for (int wait = 0;
         wait < 40 && (after.gdiObjects != before.gdiObjects || after.windows != before.windows ||
                       after.handles != before.handles);
         ++wait) {
        // Objects may be released a little later by other threads, so the count is repeated up to
        // 40 times at half-second steps, 20 seconds in all, until GDI objects, windows and handles
        // all equal the baseline.
        Sleep(500);
        after = MeasureResources();
    }
    LogLine(L"livesoak after %ls", after.Describe().c_str());
    LogLine(L"livesoak new-gdi %ls", DescribeNewGdiObjects(before, after).c_str());
    LogLine(L"livesoak new-handles %ls", DescribeNewHandles(before, after).c_str());
    LogLine(
        L"livesoak toggles=%d windows=%zu black-without-backdrop=%d restyled-seen=%d "
        L"plain-seen=%d",
        options.liveToggles, windows.size(), blackWithoutBackdrop, restyledSeen, plainSeen);
    for (auto& window : windows) {
        // Closed while COM is still initialised on this thread, because closing releases the
        // windows' COM objects.
        window->Close();
    }
    RestoreLiveState();
    CoUninitialize();
    return 0;
}

}  // namespace

int RunLiveSoak(const StandinOptions& options) {
    LiveSoak soak{&options};
    HANDLE thread = CreateThread(nullptr, 0, LiveSoakThread, &soak, 0, nullptr);
    if (!thread) {
        // Tells a thread that could not be started from a window that did not open, which gives 4.
        return 3;
    }
    // The thread holds a pointer to the local soak, so this function must not return before it
    // ends.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return soak.result;
}
