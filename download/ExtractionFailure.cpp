/*
 * Throws the text with its kind. A nonzero error adds the system's message, and ENOSPC, EFBIG or
 * EDQUOT mark the failure as a full disk.
 */
#include "download/ExtractionFailure.h"

#include <cerrno>
#include <system_error>

namespace {

bool IsDiskFull(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

} // namespace

void ExtractionFailure::Throw(const wxString& text, int error)
{
    std::string what = text.utf8_string();
    if (error != 0)
        what += ": " + std::generic_category().message(error);
    throw ExtractionFailure(what, IsDiskFull(error) ? DiskFull : Other);
}

void ExtractionFailure::ThrowDamaged(const wxString& text)
{
    throw ExtractionFailure(text.utf8_string(), Damaged);
}
