/*
 * Encodes bytes to standard Base64 with padding and decodes it back with or without padding. Both
 * work in groups of three bytes to four characters of six bits each. A last group of one or two
 * bytes becomes two or three characters, padded out to four with '='.
 */
#include "seed/Base64.h"

#include <array>
#include <cstdint>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const size_t kGroupBytes = 3;
const size_t kGroupChars = 4;
const char kPad = '=';

std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    // Characters outside the alphabet keep entry 0, so they decode as 'A' does.
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

uint32_t Value(const std::string& text, size_t index)
{
    static const std::array<uint8_t, 256> table = MakeDecodeTable();
    return table[static_cast<unsigned char>(text[index])];
}
} // namespace

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars);
    size_t i = 0;
    for (; i + kGroupBytes <= bytes.size(); i += kGroupBytes) {
        // For example, "Man" (77, 97, 110) makes 0x4D616E, whose six-bit pieces 19, 22, 5 and 46
        // give "TWFu".
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 |
                               static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kAlphabet[group >> 6 & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    // One byte left: "M" gives "TQ==". Two bytes left take three characters and one pad.
    if (rest == 1) {
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kPad;
        out += kPad;
    } else if (rest == 2) {
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kAlphabet[group >> 6 & 0x3F];
        out += kPad;
    }
    return out;
}

std::string Base64Decode(const std::string& text)
{
    const size_t n = text.size();
    const size_t remainder = n % kGroupChars;
    // A lone trailing character holds no whole byte, so it opens no tail.
    const bool tail = remainder != 1 && (remainder != 0 || (n > 0 && text[n - 1] == kPad));
    // "TWE=" and "TWE" carry two tail bytes, while "TQ==" and "TQ" carry one.
    const bool secondTailByte = tail && (remainder == 3 || (remainder == 0 && text[n - 2] != kPad));

    // The tail group is kept out of the full groups. For "TWE=", (4 - 1) / 4 * 4 = 0, so only the
    // tail decodes.
    const size_t groupChars = (n - (tail ? 1 : 0)) / kGroupChars * kGroupChars;
    std::string out;
    out.reserve(groupChars / kGroupChars * kGroupBytes + 2);
    for (size_t i = 0; i < groupChars; i += kGroupChars) {
        const uint32_t group =
            Value(text, i) << 18 | Value(text, i + 1) << 12 | Value(text, i + 2) << 6 | Value(text, i + 3);
        out += static_cast<char>(group >> 16 & 0xFF);
        out += static_cast<char>(group >> 8 & 0xFF);
        out += static_cast<char>(group & 0xFF);
    }
    if (tail) {
        const uint32_t first = Value(text, groupChars);
        const uint32_t second = Value(text, groupChars + 1);
        // The first tail byte is the six bits of the first character and the top two of the
        // second. The next byte takes the second character's low four bits and the third's top
        // four.
        out += static_cast<char>((first * 4 + second / 16) & 0xFF);
        if (secondTailByte) {
            const uint32_t third = Value(text, groupChars + 2);
            out += static_cast<char>(((second % 16) * 16 + third / 4) & 0xFF);
        }
    }
    return out;
}
