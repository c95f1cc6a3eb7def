/*
 * Carries a failed transfer's libcurl code, HTTP status and system error, and turns them into one
 * sentence for the player. PlainCause first looks at an HTTP error answer, then at a refused
 * connect, then at a fixed table of libcurl results. The wrapping constructor takes a new what()
 * text but keeps the cause's codes and its reason text.
 */
#include "download/TransferFailure.h"

#include <cerrno>
#include <string>

namespace {

const long kNotFound = 404;
const long kGone = 410;
const long kFirstServerError = 500;

// One libcurl result and its sentence. Several results share the same sentence.
struct CauseRow
{
    CURLcode code;
    const char* text;
};

// libcurl results a player can act on, in the words a player uses.
const CauseRow kCauses[] = {
    {CURLE_PEER_FAILED_VERIFICATION, "The server's certificate is not trusted."},
    {CURLE_SSL_CACERT_BADFILE, "The server's certificate is not trusted."},
    {CURLE_SSL_CONNECT_ERROR, "A secure connection to the server could not be made."},
    {CURLE_COULDNT_RESOLVE_HOST, "The server's name could not be found. Check the internet connection."},
    {CURLE_COULDNT_RESOLVE_PROXY, "The proxy's name could not be found."},
    {CURLE_COULDNT_CONNECT, "The server could not be reached. Check the internet connection."},
    {CURLE_OPERATION_TIMEDOUT, "The server did not answer in time."},
    {CURLE_GOT_NOTHING, "The server closed the connection without an answer."},
    {CURLE_RECV_ERROR, "The connection to the server broke off."},
    {CURLE_SEND_ERROR, "The connection to the server broke off."},
    {CURLE_PARTIAL_FILE, "The connection to the server broke off."},
    {CURLE_TOO_MANY_REDIRECTS, "The server sent the request around in circles."},
    {CURLE_FILESIZE_EXCEEDED, "The server sent far more than a document can hold."},
    {CURLE_ABORTED_BY_CALLBACK, "The server sent too little for too long."},
};

} // namespace

TransferFailure::TransferFailure(const std::string& text, CURLcode code, long httpStatus, long osError)
    : std::runtime_error(text), code_(code), httpStatus_(httpStatus), osError_(osError), reason_(text)
{
}

// reason_ is copied from the cause, so across several wrapping layers Reason keeps the innermost
// text.
TransferFailure::TransferFailure(const std::string& text, const TransferFailure& cause)
    : std::runtime_error(text), code_(cause.code_), httpStatus_(cause.httpStatus_), osError_(cause.osError_),
      reason_(cause.reason_)
{
}

std::string TransferFailure::PlainCause() const
{
    // Only an answered request with a status lands here. Example: 503 gives "The server failed to
    // answer (HTTP status 503).", 410 gives the missing-document sentence, and 403 gives the
    // refusal sentence.
    if (code_ == CURLE_OK && httpStatus_ != 0) {
        const std::string status = " (HTTP status " + std::to_string(httpStatus_) + ")";
        if (httpStatus_ == kNotFound || httpStatus_ == kGone)
            return "The server does not have the document" + status + ".";
        if (httpStatus_ >= kFirstServerError)
            return "The server failed to answer" + status + ".";
        return "The server refused the request" + status + ".";
    }
    // This is checked before the table so that a refused connect gets its own sentence rather than
    // the general unreachable one.
    if (code_ == CURLE_COULDNT_CONNECT && osError_ == ECONNREFUSED)
        return "The server refused the connection.";
    for (const CauseRow& row : kCauses)
        if (row.code == code_)
            return row.text;
    // An empty string tells the caller there is no plain sentence for this result.
    return std::string();
}
