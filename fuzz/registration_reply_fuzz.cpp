// The registration reply, as it arrives (Base64 of JSON) and as JSON directly: a reply that
// does not parse leaves both records as they were.
#include "fuzz/FuzzEnvironment.h"
#include "seed/Base64.h"
#include "seed/SeedMessages.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool Same(const SeedInfo& a, const SeedInfo& b)
{
    return a.service == b.service && a.functionType == b.functionType && a.time == b.time &&
           a.extension == b.extension;
}

bool Same(const SeedResult& a, const SeedResult& b)
{
    return a.seqUid == b.seqUid && a.resultCode == b.resultCode && a.description == b.description &&
           a.extension == b.extension;
}

void Read(const std::string& text)
{
    SeedInfo info;
    info.service = "previous";
    info.functionType = -7;
    SeedResult result;
    result.seqUid = "previous";
    const SeedInfo infoBefore = info;
    const SeedResult resultBefore = result;
    if (!ReadRegistrationReply(text, info, result) && (!Same(info, infoBefore) || !Same(result, resultBefore)))
        FuzzFail("a reply that does not parse changed the records");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Read(Base64Decode(text));
    Read(text);
    return 0;
}
