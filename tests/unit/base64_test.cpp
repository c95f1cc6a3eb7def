#include "seed/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Example
{
    std::string bytes;
    std::string text;
};

// RFC 4648 test vectors: every tail length, with and without padding.
const Example kExamples[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheStandardExamples)
{
    for (const Example& example : kExamples) {
        EXPECT_EQ(Base64Encode(example.bytes), example.text) << example.bytes;
        EXPECT_EQ(Base64Decode(example.text), example.bytes) << example.text;
    }
}

TEST(Base64, RoundTripsEveryLengthFromZeroToFiveWithHighBytes)
{
    // Bytes with the top bit set catch sign extension of char.
    const std::string source("\xff\x00\x80\xfe\x7f", 5);
    for (size_t length = 0; length <= source.size(); ++length) {
        const std::string bytes = source.substr(0, length);
        const std::string text = Base64Encode(bytes);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4) << length;
        EXPECT_EQ(Base64Decode(text), bytes) << length;
    }
    EXPECT_EQ(Base64Encode(std::string("\xff", 1)), "/w==");
    EXPECT_EQ(Base64Encode(std::string("\xff\xfe", 2)), "//4=");
}

TEST(Base64, RoundTripsAllByteValues)
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(Base64Decode(text), bytes);
}

TEST(Base64, DecodesTextsTheEncoderCannotProduce)
{
    const Example cases[] = {
        {"", "Q"},   // a lone character holds no whole byte
        {"A", "QQ"}, // unpadded tails
        {"AB", "QUI"},
        {"foo", "Zm9vZ"},                     // a lone character after whole groups
        {std::string("\0\0\0", 3), "@#$%"},   // characters outside the alphabet count as 0
        {std::string("f\0\0f", 4), "Zg==Zg"}, // padding in the middle counts as 0
        {std::string("\0", 1), "===="},
    };
    for (const Example& example : cases)
        EXPECT_EQ(Base64Decode(example.text), example.bytes) << example.text;
}

} // namespace
