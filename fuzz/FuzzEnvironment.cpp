#include "fuzz/FuzzEnvironment.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// Nothing listens there, so a fetch of any http or https URL fails at once, whatever host a
// fuzzed document names.
const char* const kClosedProxy = "http://127.0.0.1:9";
const char* const kScratchTemplate = "brisko-fuzz-XXXXXX";

} // namespace

FuzzEnvironment& FuzzEnvironment::Get()
{
    static FuzzEnvironment environment;
    return environment;
}

FuzzEnvironment::FuzzEnvironment()
{
    setenv("ALL_PROXY", kClosedProxy, 1);
    setenv("http_proxy", kClosedProxy, 1);
    setenv("HTTPS_PROXY", kClosedProxy, 1);
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");

    int argc = 1;
    char name[] = "brisko-fuzz";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv))
        FuzzFail("cannot initialise the toolkit");
    // The extraction worker is driven on the fuzzer's own thread, which the toolkit's thread
    // checks would report on every input.
    wxSetAssertHandler(nullptr);
    wxLog::EnableLogging(false);

    const std::string pattern = (std::filesystem::temp_directory_path() / kScratchTemplate).string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data()))
        FuzzFail("cannot create the scratch folder");
    scratch_ = path.data();
}

FuzzEnvironment::~FuzzEnvironment()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
    wxEntryCleanup();
}

std::string FuzzEnvironment::WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) const
{
    const std::string path = scratch_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        FuzzFail("cannot write " + path);
    return path;
}

void FuzzFail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}
