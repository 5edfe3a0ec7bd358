// A process that writes lines to Frostvane's log as the DLL does, for the log tests: started
// several times at once, each copy waits for the named event, then writes its lines.
//
//   frostvane_log_writer <event name> <writer number> <lines>
#include "platform/log.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (!go || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) {
        return 3;
    }
    const int writer = _wtoi(argv[2]);
    const int lines = _wtoi(argv[3]);
    const std::wstring filler(160, static_cast<wchar_t>(L'a' + writer % 26));
    for (int i = 0; i < lines; ++i) {
        Frostvane::Log::Line(L"writer %d line %d %ls end", writer, i, filler.c_str());
    }
    CloseHandle(go);
    return 0;
}
