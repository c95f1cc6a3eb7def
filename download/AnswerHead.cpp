/*
 * Classifies an answer by its status and headers before its body is used: a shrunken file, a
 * refused answer, or a usable one.
 */
#include "download/AnswerHead.h"

#include "Pindle/log/logger"
#include "download/CURLer.h"
#include "download/DownloadItem.h"

namespace {

const long kRangeNotSatisfiable = 416;

} // namespace

AnswerHead::Verdict AnswerHead::Judge(CURL* easy, const DownloadItem& item, const char* what, uint64_t& total)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    int64_t first = -1;
    int64_t named = -1;
    if (status == kRangeNotSatisfiable && item.sizeKnown && CURLer::GetContentRange(easy, first, named) &&
        named >= 0 && static_cast<uint64_t>(named) != item.size) {
        Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %lld, restart file : %s",
                                          static_cast<unsigned long long>(item.size),
                                          static_cast<long long>(named), item.url));
        total = static_cast<uint64_t>(named);
        return Verdict::kShrunk;
    }
    // An error page must never become part of the file.
    if (CURLer::IsErrorStatus(status))
        return Verdict::kRefused;
    // Checked after the status, so only an otherwise acceptable answer is logged as encoded.
    if (CURLer::IsEncoded(easy)) {
        Logger::ErrorLog(wxString::Format("Encoded http answer, retry %s : %s", what, item.url));
        return Verdict::kRefused;
    }
    return Verdict::kUsable;
}
