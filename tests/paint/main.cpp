// The paint tests run with the fidelity layer installed first, every row of the hook table
// hooked on top of it, and GDI+ started, as inside Explorer after start-up.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "../support/wine_fidelity.h"
#include "host/module_state.h"
#include "paint_support.h"
#include "settings/settings.h"

using namespace Frostvane;

int main(int argc, char** argv) {
    if (!FidelityInstall()) {
        fprintf(stderr, "the fidelity layer could not be installed\n");
        return 1;
    }
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        fprintf(stderr, "GDI+ did not start\n");
        return 1;
    }
    GdiplusToken = token;
    if (!InstallPaintTestHooks()) {
        fprintf(stderr, "the hooks could not be installed\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
