#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CCryptoAPIHelper;

// Name of the key container that holds the collector's public key.
extern const char* const kCollectorKeyContainer;

// Opens the collector key container and imports the public key given as Base64 PUBLICKEYBLOB
// text. Returns the blob length, kept in blob, or 0 after writing the reason to the error log.
size_t ImportCollectorKey(CCryptoAPIHelper& helper, const std::string& keyText, std::vector<uint8_t>& blob);
