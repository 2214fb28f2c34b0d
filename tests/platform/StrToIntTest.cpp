/*
 * Fixes which texts StrToInt takes as a 32-bit number and what it says about the others, whose
 * text is quoted in the error just as it was given.
 */
#include "platform/StrToInt.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

struct Accepted {
    const char* text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
    // Hexadecimal digits give a bit pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out
    // of range. Leading zeros do not mean octal.
    const Accepted cases[] = {
        {"0", 0},
        {"250", 250},
        {"  42", 42},
        {"+7", 7},
        {"-1", -1},
        {"70000", 70000},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$10", 16},
        {"0x1f", 31},
        {"0XFF", 255},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"007", 7},
    };
    for (const auto& c : cases) {
        const IntResult r = StrToInt(c.text);
        EXPECT_TRUE(r.ok()) << c.text << ": " << r.error;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(StrToInt, RejectsEverythingElseWithTheUsersText) {
    // Blanks may stand before the number, but not after it or after its sign, and a tab is refused
    // even in front. $100000000 would need 33 bits.
    const char* cases[] = {"",         " ",           "abc",         "12a",      "1 ",
                           "- 1",      "$",           "0x",          "$G",       "1.5",
                           "2147483648", "-2147483649", "$100000000", "\t5",     "++1"};
    for (const char* text : cases) {
        const IntResult r = StrToInt(text);
        EXPECT_FALSE(r.ok()) << '"' << text << '"';
        EXPECT_EQ(r.error, "'" + std::string(text) + "' is not a valid integer value");
    }
}

}  // namespace
}  // namespace quorlan
