// Test support: the Windows build and the settings that the code under test reads, given to
// it for one scope and put back as they were afterwards, so that no test leaves them to the
// next.
#pragma once

#include <cstdint>

#include "platform/build.h"
#include "settings/settings.h"

struct TestSettings {
    Frostvane::Effect effect = Frostvane::Effect::Acrylic;
    uint32_t blendColor = 0x00282828;  // 0xAABBGGRR; alpha 0 = untinted
    bool smallBorder = true;
};

class ScopedBuild {
public:
    explicit ScopedBuild(int build) noexcept : previous_(Frostvane::BuildNumber.load()) {
        Use(build);
    }
    ~ScopedBuild() { Frostvane::BuildNumber = previous_; }
    ScopedBuild(const ScopedBuild&) = delete;
    ScopedBuild& operator=(const ScopedBuild&) = delete;

    void Use(int build) noexcept { Frostvane::BuildNumber = build; }

private:
    int previous_;
};

class ScopedSettings {
public:
    explicit ScopedSettings(const TestSettings& settings = {}) noexcept
        : previous_{Frostvane::Settings.effect.load(), Frostvane::Settings.blendColor.load(),
                    Frostvane::Settings.smallBorder.load()} {
        Use(settings);
    }
    ~ScopedSettings() { Use(previous_); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    void Use(const TestSettings& settings) noexcept {
        Frostvane::Settings.effect = settings.effect;
        Frostvane::Settings.blendColor = settings.blendColor;
        Frostvane::Settings.smallBorder = settings.smallBorder;
    }

private:
    TestSettings previous_;
};
