// The resume record: loading never fails other than with its fixed text, every computed path
// stays one file name inside its folder, and what is saved loads back the same.
#include "download/ResumerInfo.h"
#include "fuzz/FuzzEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Every load failure's message must start with this text; a failure with any other message fails
// the run.
const char* const kLoadFailurePrefix = "Erro on load resumer ";
// The largest size a save keeps as itself; SameFiles maps larger sizes to 0, which is what the
// reload gives.
const uint64_t kLargestWritten = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Fails the run unless every non-empty path is its folder followed by one name, with at most one
// slash between them.
void CheckPaths(const ResumerInfo& record)
{
    for (const ResumeFile& file : record.files) {
        if (file.path.empty())
            continue;
        // An entry with no destdir of its own lives in the record's downloadDir.
        const wxString folder = file.destdir.empty() ? record.downloadDir : file.destdir;
        if (!file.path.StartsWith(folder))
            FuzzFail("path outside its folder: " + file.path.utf8_string());
        // With folder "/d": "/d/a.bin" leaves "a.bin" and passes. "/d/x/a.bin" keeps a slash and
        // fails. "/d" leaves nothing and "/d/.." leaves "..", so both fail.
        wxString name = file.path.Mid(folder.length());
        if (name.StartsWith("/"))
            name = name.Mid(1);
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != wxString::npos)
            FuzzFail("path is not one file name inside its folder: " + file.path.utf8_string());
    }
}

bool SameFiles(const ResumeFile& a, const ResumeFile& b)
{
    // Sizes beyond the signed range are written negative and read back as 0.
    const auto written = [](uint64_t size) { return size > kLargestWritten ? 0 : size; };
    // Only these six fields are compared after the round trip.
    return a.group == b.group && a.url == b.url && a.hash == b.hash && a.id == b.id &&
           written(a.fileSize) == b.fileSize && written(a.downloadedSize) == b.downloadedSize;
}

} // namespace

// Builds the shared environment once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzEnvironment& environment = FuzzEnvironment::Get();
    // Each input becomes the file that Load reads, under a fixed name in the scratch folder.
    const std::string path = environment.WriteScratchFile("resumer.xml", data, size);
    ResumerInfo record;
    try {
        record = ResumerInfo::Load(path);
    } catch (const std::runtime_error& error) {
        // rfind from position 0 tests whether the message starts with the prefix. A rejected input
        // that fails with the right text ends quietly.
        if (std::string(error.what()).rfind(kLoadFailurePrefix, 0) != 0)
            FuzzFail(std::string("unexpected failure text: ") + error.what());
        return 0;
    }
    CheckPaths(record);

    const std::string copy = environment.Scratch() + "/saved.xml";
    if (!record.Save(copy))
        FuzzFail("a loaded record could not be saved");
    // This load is outside the try, so a throw on a file that Save just wrote escapes and ends the
    // run.
    const ResumerInfo reloaded = ResumerInfo::Load(copy);
    if (reloaded.downloadDir != record.downloadDir || reloaded.files.size() != record.files.size())
        FuzzFail("saved record reads back differently");
    // Entries are matched by position, so Save must keep their order.
    for (size_t i = 0; i < record.files.size(); ++i)
        if (!SameFiles(record.files[i], reloaded.files[i]))
            FuzzFail("saved file entry reads back differently: " + record.files[i].url.utf8_string());
    return 0;
}
