// A DLL whose one export a test hooks and then unloads, so that the hook's target is gone.
#include <windows.h>

extern "C" __declspec(dllexport) int UnloadTarget(int x) {
    volatile int kept = x;  // a frame of its own: an entry long enough to patch
    return kept * 3 + 1;
}
