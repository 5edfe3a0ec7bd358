// The crash-loop guard's decisions from the note and the count it finds under
// HKCU\Software\Frostvane, and what it leaves there.
#include "host/startup_guard.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Frostvane;

namespace {

class StartupGuardTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        StartupGuardCleanEnd();
        ClearStartupGuard();
    }

    host_test::ScopedDwordValue pending_{HKEY_CURRENT_USER, FrostvaneKey, StartupPendingValue};
    host_test::ScopedDwordValue unclean_{HKEY_CURRENT_USER, FrostvaneKey, UncleanStartsValue};
};

}  // namespace

TEST_F(StartupGuardTest, DecisionsFromTheNoteAndTheCount) {
    struct Case {
        const char* name;
        std::optional<DWORD> pending, unclean;
        bool guardOn;
        bool allowed;
        std::optional<DWORD> pendingAfter, uncleanAfter;
    };
    const Case cases[] = {
        {"a first start", std::nullopt, std::nullopt, true, true, 1, 0},
        {"after a clean end", std::nullopt, 0, true, true, 1, 0},
        {"one unclean end", 1, std::nullopt, true, true, 1, 1},
        {"two in a row", 1, 1, true, true, 1, 2},
        {"three in a row", 1, 2, true, false, std::nullopt, 3},
        {"held back before", std::nullopt, 3, true, false, std::nullopt, 3},
        {"held back, a note of old", 1, 3, true, false, std::nullopt, 3},
        {"a count far beyond", 1, 1000, true, false, std::nullopt, 1000},
        {"a note of 0 is none", 0, 2, true, true, 1, 2},
        {"guard off after three", 1, 2, false, true, 1, 0},
        {"guard off while held back", std::nullopt, 3, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        pending_.Set(c.pending);
        unclean_.Set(c.unclean);
        EXPECT_EQ(StartupGuardAllows(c.guardOn), c.allowed);
        EXPECT_EQ(pending_.Get(), c.pendingAfter);
        EXPECT_EQ(unclean_.Get(), c.uncleanAfter);
        // A clean end clears what this process noted, and only that.
        StartupGuardCleanEnd();
        EXPECT_EQ(pending_.Get(), std::nullopt);
        EXPECT_EQ(unclean_.Get(), c.allowed ? std::nullopt : c.uncleanAfter);
    }
}

TEST_F(StartupGuardTest, ClearingForgetsTheCount) {
    pending_.Set(1);
    unclean_.Set(2);
    ASSERT_FALSE(StartupGuardAllows(true));
    ClearStartupGuard();
    EXPECT_EQ(pending_.Get(), std::nullopt);
    EXPECT_EQ(unclean_.Get(), std::nullopt);
    EXPECT_TRUE(StartupGuardAllows(true));
    EXPECT_EQ(unclean_.Get(), 0u);
}
