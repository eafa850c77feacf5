// The plot of the update work as the tree grows, in nodes and in lines, as SVG.
#pragma once

#include <string>

#include "bench/measurements.h"

namespace tw::bench {

void write_plot(const Measurements& m, const std::string& path);

}  // namespace tw::bench
