/*
 * Checks the console's number conversions: numbers to text, text to numbers, and rounding into a
 * 16-bit integer. Each test feeds literal inputs and compares the results, with no state shared
 * between tests.
 */
#include "console/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tw {
namespace {

TEST(NumberText, PutsABlankBeforeNumbersThatAreNotNegative) {
    EXPECT_EQ(number_text(0), " 0");
    EXPECT_EQ(number_text(7), " 7");
    EXPECT_EQ(number_text(-3), "-3");
    EXPECT_EQ(number_text(32767), " 32767");
}

TEST(TextToNumber, ReadsTheNumberAtTheStart) {
    const std::string four_hundred_nines(400, '9');
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 12},
        {" 4 nodes", 4},
        {"1 2", 12},
        {"\t-3", -3},
        {"+5", 5},
        {"2.5", 2.5},
        {".5", 0.5},
        {"1.5e2", 150},
        {"1D2", 100},
        {"1e", 1},
        {"3abc", 3},
        {"-", 0},
        {"&H10", 16},
        {"&hff", 255},
        {"&HFFFF", -1},
        {"&O17", 15},
        {"&17", 15},
        {"&Hxyz", 0},
        {"07", 7},
        {"- 2", -2},
        {"1e999", HUGE_VAL},
        {"-1e999", -HUGE_VAL},
        {four_hundred_nines.c_str(), HUGE_VAL},
    };
    // Blanks inside the number are skipped, so "1 2" gives 12, while reading stops at the first
    // character that does not fit, so "3abc" gives 3. "&HFFFF" gives -1 because hexadecimal is
    // taken as a signed 16-bit value.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_to_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(RoundToInt16, RoundsHalvesToEvenAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(round_to_int16(0.5), 0);
    EXPECT_EQ(round_to_int16(1.5), 2);
    EXPECT_EQ(round_to_int16(2.5), 2);
    EXPECT_EQ(round_to_int16(-2.6), -3);
    EXPECT_EQ(round_to_int16(32767.4), 32767);
    EXPECT_EQ(round_to_int16(-32768), -32768);
    // The tie goes to the even 32768, one past the largest value, so there is no result; 32767.4
    // above still rounds down into range.
    EXPECT_FALSE(round_to_int16(32767.5));
    EXPECT_FALSE(round_to_int16(-40000));
    EXPECT_FALSE(round_to_int16(HUGE_VAL));
}

}  // namespace
}  // namespace tw
