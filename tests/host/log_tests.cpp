// frostvane.log under strain: a log that cannot be moved aside, and eight processes writing
// at once. Every line written is found whole in the log or the one moved aside.
#include "host_test_support.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace Frostvane;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        appData_ = host_test::MakeTempDirectory(L"log");
        SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
        Clear();
    }
    void TearDown() override { Clear(); }
    void Clear() const {
        DeleteFileW(LogFile().c_str());
        DeleteFileW(OldFile().c_str());
        RemoveDirectoryW(OldFile().c_str());
    }

    std::wstring LogFile() const { return appData_ + L"\\Frostvane\\frostvane.log"; }
    std::wstring OldFile() const { return appData_ + L"\\Frostvane\\frostvane.old.log"; }

    // The lines of the moved-aside log, then of the log, without their line ends.
    std::vector<std::string> AllLines() const {
        std::vector<std::string> lines;
        for (const std::wstring& path : {OldFile(), LogFile()}) {
            std::ifstream file(path.c_str(), std::ios::binary);
            for (std::string line; std::getline(file, line);) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                lines.push_back(line);
            }
        }
        return lines;
    }
    size_t LinesWith(const std::string& part) const {
        size_t count = 0;
        for (const std::string& line : AllLines()) {
            count += line.find(part) != std::string::npos;
        }
        return count;
    }
    // The numbers of the "line N x..." lines, in file order.
    std::vector<int> LineNumbers() const {
        std::vector<int> numbers;
        for (const std::string& line : AllLines()) {
            const size_t at = line.find(" line ");
            if (at != std::string::npos) {
                numbers.push_back(std::stoi(line.substr(at + 6)));
            }
        }
        return numbers;
    }
    static std::vector<int> Numbers(int first, int end) {
        std::vector<int> numbers;
        for (int i = first; i < end; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    }
    static uint64_t SizeOf(const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            return 0;
        }
        return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    }

    std::wstring appData_;
};

// Above its bound the log is moved aside; where that cannot be done, every later line is
// still written (and the reason noted once), and a log that grows to a few times its bound
// is emptied in place rather than growing for ever.
TEST_F(LogTest, ALogThatCannotBeMovedAsideKeepsEveryLine) {
    const struct {
        const char* name;
        bool heldWithoutDeleteSharing;  // else: a directory where the old log would go
    } blockers[] = {{"held open without delete sharing", true},
                    {"a directory named frostvane.old.log", false}};
    const std::wstring filler(200, L'x');
    for (const auto& blocker : blockers) {
        SCOPED_TRACE(blocker.name);
        Clear();
        Log::Line(L"first");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (blocker.heldWithoutDeleteSharing) {
            held = CreateFileW(LogFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        } else {
            ASSERT_TRUE(CreateDirectoryW(OldFile().c_str(), nullptr));
        }
        // About 1.2 times the bound: every line must be there.
        const int lines = 1000;
        for (int i = 0; i < lines; ++i) {
            Log::Line(L"line %d %ls", i, filler.c_str());
        }
        ASSERT_GT(SizeOf(LogFile()), uint64_t(Log::MaxBytes));
        EXPECT_EQ(LineNumbers(), Numbers(0, lines));
        EXPECT_EQ(LinesWith("log cannot be moved aside"), 1u);
        // On to well past the bound for a log that stays stuck: it is emptied once, in place,
        // and takes the lines after that.
        for (int i = lines; i < 4200; ++i) {
            Log::Line(L"line %d %ls", i, filler.c_str());
        }
        EXPECT_LE(SizeOf(LogFile()), uint64_t(Log::StuckMaxBytes) + 1024);
        EXPECT_EQ(LinesWith("log emptied in place"), 1u);
        // Every line from the emptying on is there, each once.
        const std::vector<int> after = LineNumbers();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after, Numbers(after.front(), 4200));
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        } else {
            ASSERT_TRUE(RemoveDirectoryW(OldFile().c_str()));
        }
        // Once the way is clear, the log is moved aside again at the next line.
        Log::Line(L"after");
        EXPECT_LT(SizeOf(LogFile()), 1024u);
        EXPECT_EQ(LinesWith("line 4199 x"), 1u);
    }
}

// Eight processes writing at once, across the log's move aside: no line is lost, torn,
// doubled or mixed with another.
TEST_F(LogTest, EightProcessesWritingAtOnceLoseAndTearNoLine) {
    constexpr int Writers = 8;
    constexpr int LinesEach = 120;  // about 220 KB in all: one move aside
    const std::wstring event = L"FrostvaneLogWriters" + std::to_wstring(GetCurrentProcessId());
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_NE(go, nullptr);
    const std::wstring writer = host_test::WindowsPath(FROSTVANE_LOG_WRITER);
    std::vector<PROCESS_INFORMATION> processes;
    for (int w = 0; w < Writers; ++w) {
        std::wstring line = L"\"" + writer + L"\" " + event + L" " + std::to_wstring(w) + L" " +
                            std::to_wstring(LinesEach);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        processes.push_back(process);
    }
    Sleep(500);  // every writer waiting
    const auto start = std::chrono::steady_clock::now();
    SetEvent(go);
    for (const PROCESS_INFORMATION& process : processes) {
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseHandle(go);

    const std::regex whole(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid=\d+ tid=\d+ writer (\d) line (\d+) ([a-z]{160}) end)");
    std::map<std::pair<int, int>, int> seen;
    int torn = 0;
    int mixed = 0;
    const std::vector<std::string> lines = AllLines();
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, whole)) {
            ++torn;
            continue;
        }
        const int w = std::stoi(match[1]);
        const int i = std::stoi(match[2]);
        mixed += match[3].str() != std::string(160, char('a' + w % 26));
        ++seen[{w, i}];
    }
    int lost = 0;
    int doubled = 0;
    for (int w = 0; w < Writers; ++w) {
        for (int i = 0; i < LinesEach; ++i) {
            const auto found = seen.find({w, i});
            lost += found == seen.end();
            doubled += found != seen.end() && found->second > 1;
        }
    }
    printf(
        "log: %d processes x %d lines in %.2f s; lines read %zu (log %llu bytes, moved "
        "aside %llu bytes); lost %d, torn %d, mixed %d, doubled %d\n",
        Writers, LinesEach, seconds, lines.size(),
        static_cast<unsigned long long>(SizeOf(LogFile())),
        static_cast<unsigned long long>(SizeOf(OldFile())), lost, torn, mixed, doubled);
    EXPECT_GT(SizeOf(OldFile()), uint64_t(Log::MaxBytes)) << "the log was moved aside";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(lines.size(), size_t(Writers * LinesEach));
}

}  // namespace
