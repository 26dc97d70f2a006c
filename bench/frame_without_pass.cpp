// For the profile only: the program's own frame composition with one
// drawing pass left out, chosen by BENCH_WITHOUT_RULER, BENCH_WITHOUT_STATUS
// or BENCH_WITHOUT_BAR, to measure what each pass costs. Everything else is
// the program's own source, unchanged.
#include "frame_passes.h"  // the real declarations, before the renaming below

namespace {
void passLeftOut() {}
}  // namespace

#if defined(BENCH_WITHOUT_RULER)
#define drawRuler passLeftOut
#elif defined(BENCH_WITHOUT_STATUS)
#define drawStatus passLeftOut
#elif defined(BENCH_WITHOUT_BAR)
#define drawSweepBar passLeftOut
#else
#error "define BENCH_WITHOUT_RULER, BENCH_WITHOUT_STATUS or BENCH_WITHOUT_BAR"
#endif

#include "frame.cpp"
