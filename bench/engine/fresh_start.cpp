// Explorer's cold start, once per process: MH_Initialize, then the first creation of the
// fifteen hooks; then the warm creation, as engine_bench measures it (create, remove, create,
// enable and remove again, so that each round reuses code memory a freeze has given back),
// median of 15 rounds. Prints the three times in seconds, "initialize create warm", for
// engine_bench, which runs it alternating with the same program built on an earlier engine.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fifteen.h"

int main() {
    using engine_bench::Now;
    Now();  // the counter's frequency, asked before the clock starts
    const double start = Now();
    if (MH_Initialize() != MH_OK) {
        return 1;
    }
    const double initialized = Now();
    if (!engine_bench::CreateFifteen()) {
        return 1;
    }
    const double created = Now();
    if (!engine_bench::RemoveFifteen()) {
        return 1;
    }
    std::vector<double> warm;
    for (int round = 0; round < 15; ++round) {
        const double begin = Now();
        if (!engine_bench::CreateFifteen()) {
            return 1;
        }
        warm.push_back(Now() - begin);
        if (!engine_bench::RemoveFifteen() || !engine_bench::CreateFifteen() ||
            MH_EnableHook(MH_ALL_HOOKS) != MH_OK || !engine_bench::RemoveFifteen()) {
            return 1;
        }
    }
    std::nth_element(warm.begin(), warm.begin() + warm.size() / 2, warm.end());
    std::printf("%.9f %.9f %.9f\n", initialized - start, created - initialized,
                warm[warm.size() / 2]);
    return 0;
}
