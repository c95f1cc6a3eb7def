#pragma once

#include <string>

// Standard alphabet with "=" padding and no line breaks. Both sides work on byte strings.
std::string Base64Encode(const std::string& bytes);

// Characters outside the alphabet ("=" included) decode as 0 and are never rejected.
// For texts the encoder cannot produce: an unpadded tail of two characters gives one byte,
// of three characters two bytes, and a lone trailing character gives nothing.
std::string Base64Decode(const std::string& text);
