/*
 * Derives where an instance keeps its files from its configuration URL. ComputeInstanceId hashes
 * the URL into a hexadecimal id, and ComputeWorkFolder nests a folder named by that id under the
 * user's data home. Initialize stores the id, the URL and that folder, then creates the folder, so
 * it must run before anything reads WorkFolder.
 */
#include "app/BaseInfo.h"

#include "platform/UserFolders.h"

#include <openssl/evp.h>
#include <wx/filefn.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

const char* const kMakerFolder = "Orvane";
const wxChar kSeparator = wxFILE_SEP_PATH;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

wxString BaseInfo::ComputeInstanceId(const wxString& configUrl)
{
    const wxScopedCharBuffer utf8 = configUrl.utf8_str();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Allocation failure or a failure in any of the three digest steps throws, so no partial id is
    // returned.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), utf8.data(), utf8.length()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1)
        throw std::runtime_error("Failed to compute the instance id");

    static const char kHexDigits[] = "0123456789abcdef";
    wxString id;
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    for (unsigned int i = 0; i < digestLength; ++i) {
        id += kHexDigits[digest[i] >> 4];
        id += kHexDigits[digest[i] & 0x0F];
    }
    return id;
}

wxString BaseInfo::ComputeWorkFolder(const wxString& instanceId)
{
    // With id "ab12…" this yields <data home>/<maker folder>/<executable name>/ab12…/, the
    // trailing separator letting callers append file names directly.
    return UserFolders::DataHome() + kSeparator + kMakerFolder + kSeparator + UserFolders::ExecutableName() +
           kSeparator + instanceId + kSeparator;
}

void BaseInfo::Initialize(const wxString& instanceId, const wxString& configUrl)
{
    instanceId_ = instanceId;
    configUrl_ = configUrl;
    workFolder_ = ComputeWorkFolder(instanceId);
    // create_directories makes each folder with mode 0777 less the umask.
    std::error_code ignored;
    // The error code is discarded, so a failed create neither throws nor stops Initialize.
    std::filesystem::create_directories(std::filesystem::u8path(workFolder_.utf8_string()), ignored);
}
