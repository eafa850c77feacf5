// The report of the measurements, as Markdown: the tables, the goals met or
// missed, and the findings written beside the benchmark.
#pragma once

#include <string>

#include "bench/measurements.h"

namespace tw::bench {

std::string report(const Measurements& m, const Options& options);
// Its section of the requests a node makes, of the kernel and of the server.
std::string request_tables(const Measurements& m);

}  // namespace tw::bench
