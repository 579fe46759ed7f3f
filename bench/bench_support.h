// What the benchmark programs share.
#ifndef OSTREL_BENCH_SUPPORT_H
#define OSTREL_BENCH_SUPPORT_H

#include <chrono>

// Seconds elapsed since start on the monotonic steady clock, as a fractional double.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
