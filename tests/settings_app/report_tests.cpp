// The diagnostics' text made from facts given: what the redaction replaces and what it leaves,
// in the cases a user's names and folders meet the rest of the text.
#include <gtest/gtest.h>

#include "diagnostics_report.h"

using FrostvaneSettings::AssembleDiagnostics;
using FrostvaneSettings::DiagnosticsFacts;
using FrostvaneSettings::Disclosure;

namespace {

// Gives each case the same starting facts, with only the log lines left for the case to fill. The
// user's config path lies inside both private folders and the machine's lies outside them, so one
// report shows a path that must change beside one that must stay.
DiagnosticsFacts Facts() {
    DiagnosticsFacts facts;
    facts.version = L"1.0.0";
    facts.build = 22621;
    facts.privateParts.userNames = {L"Ann"};
    // The outer folder is listed before the one inside it. Replacing in list order would turn the
    // config path into %USERPROFILE%\AppData\Local\..., which the first case catches by allowing
    // no "AppData" in the text.
    facts.privateParts.folders = {{L"C:\\Users\\Ann", L"%USERPROFILE%"},
                                  {L"C:\\Users\\Ann\\AppData\\Local\\", L"%LOCALAPPDATA%"}};
    facts.userConfigPath = L"C:\\Users\\Ann\\AppData\\Local\\Frostvane\\config.ini";
    facts.machineConfigPath = L"C:\\Program Files\\Frostvane\\config.ini";
    // The excluded folder is private too: the second case expects <location> for it, both in the
    // settings and in a log line that spells it in other letter cases.
    facts.settings.exclusions = {{L"D:\\Clients\\Acme", Frostvane::SettingSource::User}};
    return facts;
}

struct RedactionCase {
    const char* name;
    std::vector<std::wstring> log;
    std::vector<std::wstring> present;  // in the redacted text
    // Searched for with letter case kept, in the whole report and not just the log. A part
    // therefore needs enough around it to miss text that rightly stays: "ann " has its blank
    // because "Planner" holds "ann".
    std::vector<std::wstring> absent;
};

TEST(DiagnosticsReport, RedactsTheUsersNamesAndFoldersAndNothingElse) {
    const RedactionCase cases[] = {
        {"the profile's folders, the one inside the other",
         {},
         {L"  user: %LOCALAPPDATA%\\Frostvane\\config.ini (absent)",
          L"  machine: C:\\Program Files\\Frostvane\\config.ini"},
         {L"Users", L"AppData"}},
        {"a location, in any letter case, in the settings and the log",
         {L"pid=1 tid=1 excluded d:\\clients\\ACME"},
         {L"  exclude: <location> [user]", L"excluded <location>"},
         {L"Acme", L"ACME"}},
        {"a path in a log line runs to a quote, blanks and all",
         {L"pid=1 tid=1 opened \"C:\\Work\\Secret Plans\" twice",
          L"pid=1 tid=1 at \\\\server\\share x",
          L"pid=1 tid=1 view ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Secret"},
         {L"opened \"<location>\" twice", L"at <location>", L"view <location>"},
         {L"Secret", L"server"}},
        {"the account's name where it stands alone, in any letter case",
         {L"pid=1 tid=1 by ann for ANN; Annual Planner"},
         {L"by %USERNAME% for %USERNAME%; Annual Planner"},
         {L"ann ", L"ANN;"}},
        {"times and key=value notes are no paths",
         {L"2027-01-03 09:00:00.000 pid=1 tid=1 start-up: 15 of 15 hooks created, x=C:"},
         {L"09:00:00.000 pid=1 tid=1 start-up: 15 of 15 hooks created, x=C:"},
         {}},
    };
    for (const RedactionCase& c : cases) {
        // Names the case in a failure's message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        DiagnosticsFacts facts = Facts();
        facts.logLines = c.log;
        const std::wstring redacted = AssembleDiagnostics(facts, Disclosure::Redacted);
        for (const std::wstring& part : c.present) {
            EXPECT_NE(redacted.find(part), std::wstring::npos)
                << testing::PrintToString(part) << testing::PrintToString(redacted);
        }
        for (const std::wstring& part : c.absent) {
            EXPECT_EQ(redacted.find(part), std::wstring::npos)
                << testing::PrintToString(part) << testing::PrintToString(redacted);
        }
        // Asked for, the text is as gathered.
        const std::wstring full = AssembleDiagnostics(facts, Disclosure::Full);
        // The same facts must keep each log line whole here, so what the checks above found
        // missing was taken out by the redaction and not lost in gathering.
        for (const std::wstring& line : c.log) {
            EXPECT_NE(full.find(line), std::wstring::npos) << testing::PrintToString(line);
        }
    }
}

}  // namespace
