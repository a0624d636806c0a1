// Clocks and the median the benchmarks report with, in one place so that
// every figure is taken and summarised the same way.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace ostrel::bench {

// Nanoseconds on the monotonic clock: comparable between processes on this
// machine (a parent's start and a child's ready), unlike steady_clock's
// epoch, which the standard leaves open.
inline long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// CPU time of the calling thread, in seconds: less disturbed than wall time
// by other work on the machine.
inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The median; of an even count, the mean of the two middle values. NaN when
// there are no values, so that an empty series never reads as a time.
inline double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

}  // namespace ostrel::bench
