// The figures the benchmarks print for a series of times: the median, the 99th percentile and
// the largest, each taken as the nearest rank.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

// The median, the 99th percentile and the largest of `v` (zeros when it is empty).
inline Percentiles PercentilesOf(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * v.size())) - 1)]; };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.max = v.back();
  return p;
}
