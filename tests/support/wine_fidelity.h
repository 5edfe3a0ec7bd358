// A test-only layer that completes Wine where Windows behaves otherwise, loaded by test
// programs and the demo host before the code under test installs its hooks. It is never
// part of Frostvane.dll.
//
// - DrawThemeTextEx draws through the caller's DTT_CALLBACK callback, and with
//   DTT_COMPOSITED gives what it draws per-pixel alpha on a 32-bit DIB target; null options
//   count as all zero (Wine's reads through the pointer). A composited drawing hands the
//   callback no more than the documentation promises it: a DC and a rectangle of the
//   layer's own (not the caller's), the text colour and a font of the font's LOGFONT,
//   nothing else of the caller's DC state.
// - EndBufferedPaint blends the buffer with the BLENDFUNCTION given to BeginBufferedPaint
//   (Wine copies it).
// - FillRect no longer paints through gdi32's exported PatBlt (Wine's does, so a hook on
//   PatBlt would see every rectangle fill; Windows' does not).
// - DrawThemeBackgroundEx draws one part at a time in the process, so that two threads
//   drawing the same part both get it (Wine selects one shared bitmap per image, which only
//   one DC can hold at a time; Windows draws parts on many threads at once).
// - Uniscribe's functions that use a script cache run one at a time in the process (Wine
//   shares one cache per font among threads and corrupts its heap when two threads make
//   or grow a font's cache at once; edit controls shape their text through it).
// - GetSystemMetrics(SM_REMOTESESSION) answers what FidelitySetRemoteSession last set (Wine
//   has no remote sessions and always answers 0), so that a test can connect and disconnect
//   one as a user of Remote Desktop would.
// - GetSystemPowerStatus reports battery saver (SystemStatusFlag) as FidelitySetBatterySaver
//   last set (Wine has no battery saver and always reports it off).
// - SystemParametersInfoW keeps high contrast's on/off flag as SPI_SETHIGHCONTRAST sets it
//   and SPI_GETHIGHCONTRAST reports it (Wine refuses SPI_SETHIGHCONTRAST); the colours stay
//   Wine's.
// - uxtheme's export at ordinal 74 answers the class name of each theme handle named with
//   FidelityNameTheme, and fails for any other handle. (Under Wine that ordinal is another
//   function, which the layer replaces for the whole process.)
#pragma once

#include <windows.h>
#include <uxtheme.h>

#ifdef WINE_FIDELITY_BUILD
#define WINE_FIDELITY_API extern "C" __declspec(dllexport)
#else
#define WINE_FIDELITY_API extern "C" __declspec(dllimport)
#endif

// Hooks the functions above with the layer's own copy of the hook engine. Call it
// first thing, before any other code hooks them; later calls do nothing. TRUE on success.
WINE_FIDELITY_API BOOL WINAPI FidelityInstall();

// Makes the ordinal-74 function answer `className` for `theme`; a null `className`
// forgets the handle. FALSE when the layer's table of names is full.
WINE_FIDELITY_API BOOL WINAPI FidelityNameTheme(HTHEME theme, LPCWSTR className);

// The session counts as remote (TRUE) or as the console's (FALSE) from now on.
WINE_FIDELITY_API void WINAPI FidelitySetRemoteSession(BOOL remote);

// Battery saver counts as on (TRUE) or off (FALSE) from now on.
WINE_FIDELITY_API void WINAPI FidelitySetBatterySaver(BOOL on);

// The class-name function as the layer implements it (the one ordinal 74 leads to).
WINE_FIDELITY_API HRESULT WINAPI FidelityThemeClassName(HTHEME theme, LPWSTR buffer, int capacity);
