/*
 * Draws two log-log panels side by side into one SVG file, the update time against nodes on the
 * left and against lines per file on the right. write_plot picks both series out of the scaling
 * results by position and turns seconds into milliseconds. plot_panel then scales each series to
 * its own frame, so heights in one panel can't be compared with heights in the other.
 */
#include "bench/plot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>

#include "bench/figures.h"

namespace tw::bench {
namespace {

// A log-log plot of the update time against `xs`, with the line of exact proportion through the last point.
void plot_panel(std::ostream& svg, int left, const std::string& title, const std::string& x_label,
                const std::vector<double>& xs, const std::vector<double>& milliseconds) {
    const int width = 360, height = 260, margin = 50;
    // The first and last x land on the frame's left and right edges, so `xs` must be positive and
    // rising, with at least two values. For nodes 1, 10, 99 at left 0, the 10 falls at 50 + 1 /
    // 1.996 * 260, about 180.
    auto lx = [&](double x) {
        double low = std::log10(xs.front()), high = std::log10(xs.back());
        return left + margin + (std::log10(x) - low) / (high - low) * (width - 2 * margin);
    };
    // 0.3 in log10 is about a factor of 2, left as room below and above. It also keeps the range
    // from being zero when the times are all equal.
    double y_low = std::log10(*std::min_element(milliseconds.begin(), milliseconds.end())) - 0.3;
    double y_high = std::log10(*std::max_element(milliseconds.begin(), milliseconds.end())) + 0.3;
    // SVG counts y downwards, hence the subtraction: y_low sits at 210 and y_high at 50. The times
    // must be above 0 to have a logarithm.
    auto ly = [&](double ms) {
        return height - margin - (std::log10(ms) - y_low) / (y_high - y_low) * (height - 2 * margin);
    };
    svg << "<text x='" << left + width / 2 << "' y='20' text-anchor='middle' font-weight='bold'>" << title
        << "</text>\n";
    svg << "<rect x='" << left + margin << "' y='" << margin << "' width='" << width - 2 * margin << "' height='"
        << height - 2 * margin << "' fill='none' stroke='#888'/>\n";
    svg << "<text x='" << left + width / 2 << "' y='" << height - 12 << "' text-anchor='middle'>" << x_label
        << "</text>\n";
    svg << "<text x='" << left + 14 << "' y='" << height / 2 << "' transform='rotate(-90 " << left + 14 << " "
        << height / 2 << ")' text-anchor='middle'>update work, ms (log)</text>\n";
    // Proportional growth through the largest case: a flat cost per unit lies on it.
    double slope_x0 = xs.front(), slope_y0 = milliseconds.back() * xs.front() / xs.back();
    // The max keeps the left end from dropping below the frame.
    svg << "<line x1='" << lx(slope_x0) << "' y1='" << ly(std::max(slope_y0, std::pow(10, y_low))) << "' x2='"
        << lx(xs.back()) << "' y2='" << ly(milliseconds.back()) << "' stroke='#999' stroke-dasharray='4 3'/>\n";
    svg << "<polyline fill='none' stroke='#1f5fa8' stroke-width='2' points='";
    for (std::size_t i = 0; i < xs.size(); ++i) svg << lx(xs[i]) << "," << ly(milliseconds[i]) << " ";
    svg << "'/>\n";
    for (std::size_t i = 0; i < xs.size(); ++i) {
        svg << "<circle cx='" << lx(xs[i]) << "' cy='" << ly(milliseconds[i]) << "' r='4' fill='#1f5fa8'/>\n";
        svg << "<text x='" << lx(xs[i]) << "' y='" << ly(milliseconds[i]) - 9
            << "' text-anchor='middle' font-size='11'>" << fixed(milliseconds[i], 1) << " ms</text>\n";
        // The cast prints a whole number; a double of 1000000 would come out as 1e+06.
        svg << "<text x='" << lx(xs[i]) << "' y='" << height - margin + 15 << "' text-anchor='middle' font-size='11'>"
            << static_cast<long>(xs[i]) << "</text>\n";
    }
}

}  // namespace

void write_plot(const Measurements& m, const std::string& path) {
    std::ofstream svg(path);
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='740' height='290' font-family='sans-serif' font-size='12'>\n"
        << "<rect width='740' height='290' fill='white'/>\n"
        << "<text x='370' y='282' text-anchor='middle' font-size='11' fill='#555'>dashed: a cost that grows in exact "
           "proportion, through the largest case; a point above it carries the fixed cost of a run or of each file</text>\n";
    // The node series is scaling 0-2; the line series starts from scaling 1, the same nodes as 3 and 4.
    std::vector<double> nodes, node_ms, lines, line_ms;
    for (std::size_t i : {0, 1, 2}) {
        nodes.push_back(m.scaling[i].tree.nodes);
        node_ms.push_back(m.scaling[i].cost.update_seconds * 1000);
    }
    // These three trees have 10 nodes each, so only the length of the files changes.
    for (std::size_t i : {1, 3, 4}) {
        lines.push_back(m.scaling[i].tree.lines);
        line_ms.push_back(m.scaling[i].cost.update_seconds * 1000);
    }
    plot_panel(svg, 0, std::to_string(m.scaling[0].tree.lines) + "-line files", "nodes (log)", nodes, node_ms);
    // A panel is 360 wide, so this one leaves a gap of 10 and ends at 730, within the drawing's
    // 740.
    plot_panel(svg, 370, std::to_string(m.scaling[1].tree.nodes) + " nodes", "lines per file (log)", lines, line_ms);
    svg << "</svg>\n";
}

}  // namespace tw::bench
