#pragma once
// Two forms of one piece of work timed in the same run, in turn (A B A B):
// each iteration times the form the benchmark asks for and then the other,
// so both see the same machine. The counters give the other form's mean and
// the load average beside the asked-for form's manual time.
#include <benchmark/benchmark.h>

#include <cstdlib>

// once(reference) runs one form and returns its time in seconds.
template <typename Once>
void TimeInTurn(benchmark::State& state, bool reference, Once&& once) {
    double other = 0, load = 0;
    int n = 0;
    for (auto _ : state) {
        const double own = once(reference);
        other += once(!reference);
        double avg[1] = {0};
        if (getloadavg(avg, 1) == 1) load += avg[0];
        ++n;
        state.SetIterationTime(own);
    }
    if (n > 0) {
        state.counters[reference ? "ours_ms" : "reference_ms"] = 1000.0 * other / n;
        state.counters["load1"] = load / n;
    }
}
