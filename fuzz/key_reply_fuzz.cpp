// The download-status key reply: a reply that is not taken leaves the previous key alone.
#include "fuzz/FuzzEnvironment.h"
#include "seed/SeedMessages.h"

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
    const std::string text(reinterpret_cast<const char*>(data), size);
    DownloadStatusKeyReply reply;
    reply.result = true;
    reply.key = "previous";
    if (!ReadDownloadStatusKeyReply(text, reply) && (!reply.result || reply.key != "previous"))
        FuzzFail("a reply that was not taken changed the record");
    return 0;
}
