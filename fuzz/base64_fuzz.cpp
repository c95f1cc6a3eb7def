// Base64: any text decodes without reading past its end, and bytes survive a round trip.
#include "fuzz/FuzzEnvironment.h"
#include "seed/Base64.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Each group of 3 bytes encodes to 4 characters.
const size_t kGroupBytes = 3;
const size_t kGroupChars = 4;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string decoded = Base64Decode(input);
    // At most 3 bytes can come from each started group of 4 characters: 5 characters allow
    // (5+3)/4*3 = 6 bytes.
    if (decoded.size() > (size + kGroupChars - 1) / kGroupChars * kGroupBytes)
        FuzzFail("decoding gave more bytes than the text can hold");

    const std::string encoded = Base64Encode(input);
    // Padding fills out each started group of 3 bytes to 4 characters: 4 bytes give (4+2)/3*4 = 8.
    if (encoded.size() != (size + kGroupBytes - 1) / kGroupBytes * kGroupChars)
        FuzzFail("encoded length");
    if (Base64Decode(encoded) != input)
        FuzzFail("round trip lost bytes");
    return 0;
}
