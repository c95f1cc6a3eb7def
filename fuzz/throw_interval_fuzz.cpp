// The report-interval reply: a reply that does not parse leaves the record as it was.
#include "config/ConfigEntries.h"
#include "fuzz/FuzzEnvironment.h"
#include "seed/ReadThrowInterval.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzz bytes are the reply text exactly as given, NUL bytes included.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every field is seeded with a known value, so any change made by a failed parse shows.
    ThrowInterval record;
    record.result = true;
    record.resultCode = -3;
    record.interval = 7;
    record.description = "previous";
    // Only a false return is checked; a reply that parses may change any field.
    if (!ReadThrowInterval(text, record) &&
        (!record.result || record.resultCode != -3 || record.interval != 7 || record.description != "previous"))
        FuzzFail("a reply that does not parse changed the record");
    return 0;
}
