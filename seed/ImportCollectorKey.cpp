/*
 * Imports the collector's public key into the fixed collector container. The context is acquired
 * first, because ImportKey refuses to work without one. The Base64 text is then checked strictly,
 * decoded and imported. The output blob is replaced only after the import succeeds; every earlier
 * failure logs and returns 0.
 */
#include "seed/ImportCollectorKey.h"

#include "Pindle/log/logger"
#include "seed/Base64.h"
#include "seed/CCryptoAPIHelper.h"

#include <limits>
#include <new>
#include <utility>

const char* const kCollectorKeyContainer = "fKWZVVPVL";

namespace {
const size_t kGroupChars = 4;
const size_t kGroupBytes = 3;
const size_t kMaxPadding = 2;

bool IsBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict reading of the key text: blanks and line breaks are skipped, anything else must be
// the alphabet with at most two "=" at the very end. Gives the compact text and its byte count.
bool MeasureBase64(const std::string& text, std::string& compact, size_t& length)
{
    compact.clear();
    size_t padding = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // After the first "=" only more "=" may follow: "QQ==" passes while "Q=Q=" fails, and
        // "Q===" fails on the count check below.
        if (c == '=') {
            ++padding;
        } else if (!IsBase64Char(c) || padding > 0) {
            return false;
        }
        compact += ch;
    }
    if (compact.empty() || compact.size() % kGroupChars != 0 || padding > kMaxPadding)
        return false;
    // Three bytes per four characters, less one per "=": "QUJD" gives 3 and "QUI=" gives 2.
    length = compact.size() / kGroupChars * kGroupBytes - padding;
    return true;
}
} // namespace

size_t ImportCollectorKey(CCryptoAPIHelper& helper, const std::string& keyText, std::vector<uint8_t>& blob)
{
    if (!helper.AcquireContext(kCollectorKeyContainer)) {
        Logger::ErrorLog("Fail to acquire context");
        return 0;
    }
    std::string compact;
    size_t length = 0;
    // The length must fit the uint32_t that ImportKey takes.
    if (!MeasureBase64(keyText, compact, length) || length > std::numeric_limits<uint32_t>::max()) {
        Logger::ErrorLog("Fail to calculate public key");
        return 0;
    }
    std::vector<uint8_t> buffer;
    // A length taken from the text may be huge, so an allocation failure is caught and logged
    // instead of thrown.
    try {
        buffer.resize(length);
    } catch (const std::bad_alloc&) {
        Logger::ErrorLog("Fail to allocate public key");
        return 0;
    }
    const std::string decoded = Base64Decode(compact);
    // Guards against the decoder producing a different byte count than the measurement.
    if (decoded.size() != length) {
        Logger::ErrorLog("Fail to convert public key");
        return 0;
    }
    buffer.assign(decoded.begin(), decoded.end());
    if (!helper.ImportKey(buffer.data(), static_cast<uint32_t>(buffer.size()))) {
        Logger::ErrorLog("Fail to import public key");
        return 0;
    }
    blob = std::move(buffer);
    return blob.size();
}
