// The report of the measurements, as Markdown: the tables, the goals met or
// missed, and the findings written beside the benchmark.
#pragma once

#include <string>

#include "bench/measurements.h"

namespace tw::bench {

std::string report(const Measurements& m, const Options& options);

}  // namespace tw::bench
