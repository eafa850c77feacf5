// The title box that both programs draw at the top of their first screen.
#pragma once

#include <string_view>

#include "console/console.h"

namespace tw {

// Nine rows of a single-line box at columns 4 to 73 in cyan, the program's
// `title` in yellow at row 2, `title_column`, and the author line at row 4.
void draw_title_box(Console& console, std::string_view title, int title_column);

}  // namespace tw
