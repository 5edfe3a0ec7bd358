// Running the stand-in explorer.exe from a test: the DLL registered by Wine's regsvr32, the
// build number set in the prefix's registry, the log and frames read back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "frame_file.h"

// A private copy of Frostvane.dll in its own directory, so that its config.ini is the test's.
struct InstalledDll {
    std::wstring directory;
    std::wstring path;
};
InstalledDll InstallDllCopy(const std::wstring& directory);

// Wine's regsvr32, silent; the exit code (0 on success).
DWORD Regsvr32(const std::wstring& dllPath, bool unregister);

// Sets HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "CurrentBuildNumber" and puts the
// old value back when it goes out of scope.
class BuildNumberOverride {
public:
    explicit BuildNumberOverride(int build);
    ~BuildNumberOverride();
    BuildNumberOverride(const BuildNumberOverride&) = delete;
    BuildNumberOverride& operator=(const BuildNumberOverride&) = delete;

private:
    bool hadValue_ = false;
    std::wstring previous_;
};

struct StandinResult {
    DWORD exitCode = 0;
    std::wstring dir;               // the run's directory, holding log.txt and the frames
    std::vector<std::wstring> log;  // its lines

    // Lines that start with `prefix` and contain every one of `parts`.
    std::vector<std::wstring> Lines(const std::wstring& prefix,
                                    const std::vector<std::wstring>& parts = {}) const;
    // The value of `key=` in the first line that matches, or empty.
    std::wstring Value(const std::wstring& prefix, const std::vector<std::wstring>& parts,
                       const std::wstring& key) const;
    Frame LoadFrame(int window, const wchar_t* pane) const;  // pane: "view", "tree", "window"
    // A tab's frame saved after step `step` of a tab script.
    Frame LoadTabFrame(int tab, int step, const wchar_t* pane) const;
};

// Runs explorer.exe with `arguments`, its frames and log in a fresh directory `name` under
// the test's work directory; a run longer than `timeoutMs` is ended and fails.
StandinResult RunStandin(const std::wstring& name, const std::wstring& arguments,
                         DWORD timeoutMs = 300000);

std::wstring WorkDirectory();
std::wstring StandinPath();
std::wstring BuiltDllPath();
bool WriteTextFile(const std::wstring& path, const std::string& text);
// The lines of a UTF-8 text file, without their line ends; none when it cannot be read.
std::vector<std::wstring> ReadTextLines(const std::wstring& path);
