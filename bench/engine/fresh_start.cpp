// Explorer's cold start, once per process: MH_Initialize, then the first creation of the
// fifteen hooks. Prints the two times in seconds, "initialize create", for engine_bench.
#include <cstdio>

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
    std::printf("%.9f %.9f\n", initialized - start, created - initialized);
    return 0;
}
