/*
 * Builds the box as nine ready-made rows, prints them from top to bottom, then writes the title
 * and the author line over the blank rows. The texts have to come last, or the rows would wipe
 * them out.
 */
#include "shared/title_box.h"

#include <string>

namespace tw {
namespace {

// Code-page-437 box-drawing characters.
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr int kInnerWidth = 68;

// 68 fill characters and two borders make 70, which spans columns 4 to 73.
std::string box_row(char left, char fill, char right) { return left + std::string(kInnerWidth, fill) + right; }

}  // namespace

void draw_title_box(Console& console, std::string_view title, int title_column) {
    const std::string rule_top = box_row('\xDA', kHorizontal, '\xBF');
    const std::string rule_middle = box_row('\xC3', kHorizontal, '\xB4');
    const std::string rule_bottom = box_row('\xC0', kHorizontal, '\xD9');
    const std::string empty = box_row(kVertical, ' ', kVertical);
    const std::string rows[9] = {rule_top, empty, empty, empty, rule_middle, empty, empty, empty, rule_bottom};

    console.set_color(3);
    for (int row = 1; row <= 9; ++row) {
        // Screen rows count from 1, the array from 0.
        console.move_cursor(row, 4);
        console.print_line(rows[row - 1]);
    }
    console.set_color(14);
    console.move_cursor(2, title_column);
    console.print_line(title);
    console.set_color(10);
    console.move_cursor(4, 26);
    console.print_line(" Written By : Zentrevik ");
}

}  // namespace tw
