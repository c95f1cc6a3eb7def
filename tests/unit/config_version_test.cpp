/*
 * IsSupportedVersion refuses only strings that parse entirely as a number above 1, including "
 * 1.5" and "1e1". Anything else is accepted.
 */
#include "app/Brisko.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigVersion, OnlyNumbersAboveOneAreRefused)
{
    struct Case
    {
        const char* version;
        bool supported;
    };
    // Empty and non-numeric strings count as supported, and so do 1 and values below 1.
    const Case cases[] = {
        {"", true},     {"1.0", true}, {"1.00", true},  {"0.9", true},   {"abc", true},
        {"1.0a", true}, {"1,5", true}, // not numbers as a whole
        {"1.5", false}, {"2", false},  {"1.01", false}, {" 1.5", false}, {"1e1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Brisko::IsSupportedVersion(c.version), c.supported) << '"' << c.version << '"';
}

} // namespace
