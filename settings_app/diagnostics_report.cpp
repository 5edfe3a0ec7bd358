// The report's text, and the redaction of what is the user's own. Its words are fixed English,
// as the log's are: it is read by those who mend Frostvane, whatever the window's language.
#include "diagnostics_report.h"

#include <algorithm>
#include <cwctype>

#include "hook/hook_table.h"  // the rows' order, which the log's start notes number

namespace FrostvaneSettings {

namespace {

using Frostvane::SettingSource;

// The hook table's rows by their index, as "start-up: hook row <n> refused" numbers them.
constexpr const wchar_t* HookNames[] = {
    L"CreateWindowExW",
    L"DestroyWindow",
    L"BeginPaint",
    L"EndPaint",
    L"FillRect",
    L"DrawTextW",
    L"DrawTextExW",
    L"ExtTextOutW",
    L"CreateCompatibleDC",
    L"GetThemeColor",
    L"DrawThemeText",
    L"DrawThemeTextEx",
    L"DrawThemeBackground",
    L"DrawThemeBackgroundEx",
    L"PatBlt",
};
static_assert(std::size(HookNames) == Frostvane::HookCount, "a name for each hook row");
static_assert(Frostvane::HookPatBlt == 14 && Frostvane::HookExtTextOutW == 7,
              "the names follow the table's order");

constexpr const wchar_t* EffectNames[] = {L"blur", L"acrylic", L"Mica", L"Mica Alt"};
constexpr wchar_t LocationPlaceholder[] = L"<location>";
constexpr wchar_t UserNamePlaceholder[] = L"%USERNAME%";

const wchar_t* OnOff(bool on) {
    return on ? L"on" : L"off";
}

const wchar_t* StatusText(Frostvane::IniFile::Status status) {
    switch (status) {
        case Frostvane::IniFile::Status::Read:
            return L"read";
        case Frostvane::IniFile::Status::Absent:
            return L"absent";
        case Frostvane::IniFile::Status::TooLarge:
            return L"larger than 64 KiB, read as absent";
        case Frostvane::IniFile::Status::Unreadable:
            return L"cannot be read";
        case Frostvane::IniFile::Status::Refused:
            return L"a link or a folder, refused";
    }
    return L"?";
}

std::wstring Sourced(const std::wstring& value, SettingSource source) {
    return value + L" [" + Frostvane::SourceName(source) + L"]";
}

std::wstring TintText(const Frostvane::TintChannels& tint) {
    return L"r=" + std::to_wstring(tint.r) + L" g=" + std::to_wstring(tint.g) + L" b=" +
           std::to_wstring(tint.b) + L" a=" + std::to_wstring(tint.a);
}

bool WordCharacter(wchar_t c) {
    return std::iswalnum(static_cast<wint_t>(c)) != 0 || c == L'_';
}

// Every occurrence of `text` standing on its own (no letter or digit joined to either end),
// letter case ignored as Windows ignores it in names and paths, replaced by `placeholder`.
void ReplaceWord(std::wstring& subject, const std::wstring& text, const std::wstring& placeholder) {
    if (text.empty()) {
        return;
    }
    const auto same = [](wchar_t a, wchar_t b) {
        return std::towupper(static_cast<wint_t>(a)) == std::towupper(static_cast<wint_t>(b));
    };
    size_t from = 0;
    for (;;) {
        const auto found = std::search(subject.begin() + static_cast<long>(from), subject.end(),
                                       text.begin(), text.end(), same);
        if (found == subject.end()) {
            return;
        }
        const size_t at = static_cast<size_t>(found - subject.begin());
        const size_t end = at + text.size();
        const bool alone =
            (at == 0 || !WordCharacter(subject[at - 1]) || !WordCharacter(text.front())) &&
            (end == subject.size() || !WordCharacter(subject[end]) || !WordCharacter(text.back()));
        if (alone) {
            subject.replace(at, text.size(), placeholder);
            from = at + placeholder.size();
        } else {
            from = at + 1;
        }
    }
}

// Where a path begins in a log line: a drive's "X:\", a share's "\\" or a shell location's
// "::{".
bool PathStartsAt(const std::wstring& line, size_t i) {
    if (i > 0 && WordCharacter(line[i - 1])) {
        return false;
    }
    const auto at = [&](size_t k) { return k < line.size() ? line[k] : L'\0'; };
    return (std::iswalpha(static_cast<wint_t>(at(i))) && at(i + 1) == L':' && at(i + 2) == L'\\') ||
           (at(i) == L'\\' && at(i + 1) == L'\\') ||
           (at(i) == L':' && at(i + 1) == L':' && at(i + 2) == L'{');
}

// A path's end cannot be told in free text (folder names hold blanks): a path runs to a quote
// or the line's end.
void ReplacePaths(std::wstring& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (!PathStartsAt(line, i)) {
            continue;
        }
        size_t end = line.find(L'"', i);
        if (end == std::wstring::npos) {
            end = line.size();
        }
        line.replace(i, end - i, LocationPlaceholder);
        i += std::size(LocationPlaceholder) - 2;
    }
}

// The locations, then the profile folders (the longest first: one may lie inside another),
// then the account's names.
void RedactPrivate(std::wstring& text, const DiagnosticsFacts& facts) {
    std::vector<std::wstring> locations;
    for (const auto& exclusion : facts.settings.exclusions) {
        locations.push_back(exclusion.value);
    }
    std::sort(locations.begin(), locations.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& location : locations) {
        ReplaceWord(text, location, LocationPlaceholder);
    }
    std::vector<PrivateParts::Folder> folders = facts.privateParts.folders;
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
    for (const auto& folder : folders) {
        std::wstring path = folder.path;
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
            path.pop_back();
        }
        if (path.size() > 3) {  // never a drive's root
            ReplaceWord(text, path, folder.placeholder);
        }
    }
    for (const std::wstring& name : facts.privateParts.userNames) {
        ReplaceWord(text, name, UserNamePlaceholder);
    }
}

// The log's lines of one process: its id as the log writes it, "pid=<n>".
std::wstring ProcessOf(const std::wstring& line) {
    const size_t at = line.find(L" pid=");
    if (at == std::wstring::npos) {
        return {};
    }
    const size_t end = line.find(L' ', at + 1);
    return line.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
}

bool Contains(const std::wstring& line, const wchar_t* part) {
    return line.find(part) != std::wstring::npos;
}

// The hooks of the last start the log tells of: its start notes, the functions they name.
void AppendHooks(std::wstring& out, const std::vector<std::wstring>& log, Disclosure disclosure) {
    size_t start = log.size();
    for (size_t i = log.size(); i-- > 0;) {
        if (Contains(log[i], L"start-up: Frostvane ")) {
            start = i;
            break;
        }
    }
    out += L"Hooks (the log's last start):\r\n";
    if (start == log.size()) {
        out += L"  no start in the log\r\n";
        return;
    }
    const std::wstring process = ProcessOf(log[start]);
    bool refused[Frostvane::HookCount] = {};
    bool installed = false;
    for (size_t i = start; i < log.size(); ++i) {
        const std::wstring& line = log[i];
        if (ProcessOf(line) != process ||
            (!Contains(line, L"start-up: ") && !Contains(line, L" guard "))) {
            continue;
        }
        std::wstring note = line.substr(line.find(L"pid="));
        if (disclosure == Disclosure::Redacted) {
            ReplacePaths(note);
        }
        out += L"  " + note + L"\r\n";
        const size_t row = line.find(L"start-up: hook row ");
        if (row != std::wstring::npos) {
            const int index = _wtoi(line.c_str() + row + 19);
            if (index >= 0 && index < Frostvane::HookCount) {
                refused[index] = true;
            }
        }
        installed = installed || Contains(line, L" hooks created");
    }
    std::wstring hooked, notHooked;
    for (int row = 0; row < Frostvane::HookCount; ++row) {
        std::wstring& list = installed && !refused[row] ? hooked : notHooked;
        list += (list.empty() ? L"" : L", ") + std::wstring(HookNames[row]);
    }
    out += L"  hooked: " + (hooked.empty() ? std::wstring(L"none") : hooked) + L"\r\n";
    out += L"  not hooked: " + (notHooked.empty() ? std::wstring(L"none") : notHooked) + L"\r\n";
}

void AppendSettings(std::wstring& out, const Frostvane::ResolvedSettings& settings) {
    const auto yes = [](bool value) { return std::wstring(value ? L"true" : L"false"); };
    out += L"Settings in force [where each comes from]:\r\n";
    const int effect = std::clamp(settings.effect.value, 0, 3);
    out += L"  effect: " +
           Sourced(std::to_wstring(settings.effect.value) + L" " + EffectNames[effect],
                   settings.effect.source) +
           L"\r\n";
    out += L"  enabled: " + Sourced(yes(settings.enabled.value), settings.enabled.source) + L"\r\n";
    out += L"  smallBorder: " +
           Sourced(yes(settings.smallBorder.value), settings.smallBorder.source) + L"\r\n";
    out += L"  guard: " + Sourced(yes(settings.guard.value), settings.guard.source) + L"\r\n";
    for (int section = 0; section < Frostvane::TintSectionCount; ++section) {
        out += std::wstring(L"  ") + Frostvane::TintSectionNames[section] + L": ";
        if (settings.ownTint[section]) {
            out += Sourced(TintText(settings.tints[section].value), settings.tints[section].source);
        } else {
            out += L"as blend";
        }
        out += L"\r\n";
    }
    if (settings.exclusions.empty()) {
        out += L"  exclude: none\r\n";
    }
    for (const auto& exclusion : settings.exclusions) {
        out += L"  exclude: " + Sourced(exclusion.value, exclusion.source) + L"\r\n";
    }
}

// The log's last lines, and the route census's last line for each window class (written
// rarely, it is often further back).
void AppendLog(std::wstring& out, const std::vector<std::wstring>& log, Disclosure disclosure) {
    std::vector<std::wstring> census;
    std::vector<std::wstring> classes;
    for (size_t i = log.size(); i-- > 0;) {
        const size_t at = log[i].find(L"routes class=");
        if (at == std::wstring::npos) {
            continue;
        }
        const std::wstring name = log[i].substr(at, log[i].find(L" reached=", at) - at);
        if (std::find(classes.begin(), classes.end(), name) == classes.end()) {
            classes.push_back(name);
            census.insert(census.begin(), log[i]);
        }
    }
    const size_t first = log.size() > ReportLogLines ? log.size() - ReportLogLines : 0;
    const auto quote = [&](std::wstring line) {
        if (disclosure == Disclosure::Redacted) {
            ReplacePaths(line);
        }
        out += L"  " + line + L"\r\n";
    };
    out += L"Route census (the last line of each window class):\r\n";
    if (census.empty()) {
        out += L"  none in the log\r\n";
    }
    for (const std::wstring& line : census) {
        quote(line);
    }
    out += L"The log's last " + std::to_wstring(log.size() - first) + L" lines:\r\n";
    for (size_t i = first; i < log.size(); ++i) {
        quote(log[i]);
    }
}

}  // namespace

std::wstring AssembleDiagnostics(const DiagnosticsFacts& facts, Disclosure disclosure) {
    std::wstring out = L"Frostvane diagnostics\r\n";
    out += disclosure == Disclosure::Redacted
               ? L"(user name, profile folders and locations replaced by %USERNAME%, "
                 L"%USERPROFILE%, %LOCALAPPDATA% and <location>)\r\n"
               : L"(user name, profile folders and locations included)\r\n";
    out += L"Frostvane: " + facts.version + L"\r\n";
    out += L"Windows build: " + std::to_wstring(facts.build) + L"\r\n";
    out += L"Registered: " +
           (facts.registeredPath.empty() ? std::wstring(L"no") : facts.registeredPath) + L"\r\n";
    out += std::wstring(L"Explorer has Frostvane loaded: ") +
           (facts.loadedByExplorer ? L"yes" : L"no") + L"\r\n";
    AppendHooks(out, facts.logLines, disclosure);
    AppendSettings(out, facts.settings);
    out += L"Settings files:\r\n";
    out += L"  user: " + facts.userConfigPath + L" (" + StatusText(facts.userStatus) + L")\r\n";
    out += L"  machine: " + facts.machineConfigPath + L" (" + StatusText(facts.machineStatus) +
           L")\r\n";
    out += L"Crash-loop guard: " +
           std::wstring(!facts.settings.guard.value ? L"off by setting"
                        : facts.guardHolds          ? L"holds Frostvane back"
                                                    : L"lets Frostvane start") +
           L", unclean ends in a row=" + std::to_wstring(facts.uncleanStarts) + L"\r\n";
    const Frostvane::DesktopState& desktop = facts.desktop;
    out += std::wstring(L"Live state: transparency effects ") + OnOff(desktop.transparency) +
           L", high contrast " + OnOff(desktop.highContrast) + L", battery saver " +
           OnOff(desktop.batterySaver) + L", remote session " + OnOff(desktop.remoteSession) +
           L"; backdrop " + (desktop.AllowsBackdrop() ? L"shown" : L"not shown") + L"\r\n";
    out += L"Log: " + (facts.logPath.empty() ? std::wstring(L"none") : facts.logPath) + L"\r\n";
    AppendLog(out, facts.logLines, disclosure);
    if (disclosure == Disclosure::Redacted) {
        RedactPrivate(out, facts);
    }
    return out;
}

}  // namespace FrostvaneSettings
