#include "updater/nodes_set.h"

#include <optional>

namespace tw {
namespace {

// The value of a node number written as the all-nodes run writes it; none for any other text.
std::optional<int> plain_number(const std::string& text) {
    if (text.empty() || text.size() > 3 || text[0] == '0' || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// "node 2 was", "nodes 5 and 7 were", "nodes 1 to 4, 6 and 9 were": three or more numbers that follow on are one range.
std::string named(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::vector<std::string> ranges;
    for (auto start = first; start != last;) {
        auto end = start + 1;
        for (auto value = plain_number(*start); value && end != last && plain_number(*end) == *value + (end - start);)
            ++end;
        if (end - start < 3) end = start + 1;  // two that follow on are named each
        ranges.push_back(end - start == 1 ? *start : *start + " to " + *(end - 1));
        start = end;
    }
    std::string text = last - first == 1 ? "node " : "nodes ";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        text += (i == 0 ? "" : i + 1 == ranges.size() ? " and " : ", ") + ranges[i];
    return text + (last - first == 1 ? " was" : " were");
}

}  // namespace

std::string nodes_set_text(const std::vector<std::string>& numbers, std::size_t set) {
    if (set == 0) return "No node was changed.";
    std::string text = named(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(set)) + " set";
    if (set < numbers.size())
        text += "; " + named(numbers.begin() + static_cast<std::ptrdiff_t>(set), numbers.end()) + " not";
    text[0] = 'N';
    return text + ".";
}

}  // namespace tw
