/*
 * Turns the command line into a StandinOptions, from left to right, and stops at the first mistake
 * with a message in error. ParseOptions matches one option name per turn of its loop; the lambdas
 * next and number take the values that follow it and move the loop's index past them, and ReadInt
 * checks the numbers. Fields set before a mistake keep their new values, so options is fit for use
 * only when the result is true.
 */
#include "options.h"

#include <cwchar>

namespace {

// Accepts a decimal number that fills the whole text and lies between low and 1000000. "12x" fails
// because end stops at the x, and an empty text because end never moves. A number too large for
// long comes back as the largest long and fails the upper limit. On failure value is left as it
// was.
bool ReadInt(const wchar_t* text, int low, int& value) {
    wchar_t* end = nullptr;
    const long parsed = wcstol(text, &end, 10);
    if (!end || *end || end == text || parsed < low || parsed > 1000000) {
        return false;
    }
    value = int(parsed);
    return true;
}

}  // namespace

bool ParseOptions(int argc, wchar_t** argv, StandinOptions& options, std::wstring& error) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        // Advances the i of the loop, so the value is not read as an option on the next turn.
        // Whatever follows is taken, even if it looks like an option: "--open --log" opens a
        // location called "--log".
        auto next = [&](const wchar_t*& value) {
            if (i + 1 >= argc) {
                error = name + L" needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // low is 0 where zero is a usable setting and 1 where at least one is needed.
        auto number = [&](int low, int& out) {
            const wchar_t* value = nullptr;
            if (!next(value)) {
                return false;
            }
            if (!ReadInt(value, low, out)) {
                error = name + L": not a number: " + value;
                return false;
            }
            return true;
        };
        const wchar_t* value = nullptr;
        if (name == L"--open") {
            if (!next(value)) {
                return false;
            }
            // May be given repeatedly; the order on the command line becomes the order of the
            // locations.
            options.locations.push_back(value);
        } else if (name == L"--tabs") {
            if (!next(value)) {
                return false;
            }
            const std::wstring script = value;
            size_t start = 0;
            // Splits at spaces and drops empty pieces: for "a  b" the ends are 1, 2 and 4, the
            // second piece is empty, and the steps are "a" and "b". A further --tabs appends its
            // steps to these.
            while (start < script.size()) {
                size_t end = script.find(L' ', start);
                if (end == std::wstring::npos) {
                    end = script.size();
                }
                if (end > start) {
                    options.tabSteps.push_back(script.substr(start, end - start));
                }
                start = end + 1;
            }
        } else if (name == L"--escape") {
            int index = 0;
            if (!number(0, index)) {
                return false;
            }
            options.escapeWindows.push_back(index);
        } else if (name == L"--config") {
            if (!next(value)) {
                return false;
            }
            // Splits at the first "=", so the file name may contain others: "1=a=b.ini" gives
            // index 1 and "a=b.ini". Naming an index again replaces its file.
            const wchar_t* equals = wcschr(value, L'=');
            int index = 0;
            if (!equals || !ReadInt(std::wstring(value, equals).c_str(), 0, index)) {
                error = L"--config wants INDEX=FILE";
                return false;
            }
            options.configBefore[index] = equals + 1;
        } else if (name == L"--sequential") {
            options.sequential = true;
        } else if (name == L"--no-bho") {
            options.noBho = true;
        } else if (name == L"--demo-text") {
            options.demoText = true;
        } else if (name == L"--paints") {
            if (!number(1, options.paints)) {
                return false;
            }
        } else if (name == L"--hold") {
            if (!number(0, options.holdMs)) {
                return false;
            }
        } else if (name == L"--terminate-after") {
            if (!number(0, options.terminateAfterMs)) {
                return false;
            }
        } else if (name == L"--items") {
            if (!number(0, options.items)) {
                return false;
            }
        } else if (name == L"--size") {
            // A missing value ends here too, and its message is replaced by the one about the
            // size. Width and height are written before they are checked.
            if (!next(value) || swscanf(value, L"%dx%d", &options.width, &options.height) != 2 ||
                options.width < 200 || options.height < 150) {
                error = L"--size wants WIDTHxHEIGHT, at least 200x150";
                return false;
            }
        } else if (name == L"--frames") {
            if (!next(value)) {
                return false;
            }
            options.framesDir = value;
        } else if (name == L"--log") {
            if (!next(value)) {
                return false;
            }
            options.logPath = value;
        } else if (name == L"--soak") {
            // Takes two values, first the threads and then the windows; the order of the two calls
            // decides which is which.
            if (!number(1, options.soakThreads) || !number(1, options.soakWindows)) {
                return false;
            }
        } else if (name == L"--bench-repaints") {
            if (!number(1, options.benchRepaints)) {
                return false;
            }
        } else if (name == L"--bench-scroll") {
            if (!number(1, options.benchScroll)) {
                return false;
            }
        } else if (name == L"--bench-new") {
            if (!number(1, options.benchNew)) {
                return false;
            }
        } else if (name == L"--reuse-threads") {
            if (!number(1, options.reuseThreads)) {
                return false;
            }
        } else if (name == L"--change-at-view") {
            if (!next(value)) {
                return false;
            }
            options.changeAtView = value;
        } else if (name == L"--live-soak") {
            if (!number(1, options.liveToggles)) {
                return false;
            }
        } else if (name == L"--idle-threads") {
            if (!number(0, options.idleThreads)) {
                return false;
            }
        } else {
            error = L"unknown option " + name;
            return false;
        }
    }
    // Only --soak can do without a location. --live-soak opens a window per location, so it needs
    // --open as well.
    if (options.locations.empty() && options.soakThreads == 0) {
        error = L"nothing to open";
        return false;
    }
    return true;
}
