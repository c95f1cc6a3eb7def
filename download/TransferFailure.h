#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>

// A failed document transfer that keeps what libcurl and the server said, so that whoever
// catches it can log the reason and tell the player the cause in plain words.
class TransferFailure : public std::runtime_error
{
  public:
    // code is CURLE_OK when the answer came but its HTTP status is an error; osError is the
    // system's code of a failed connect (0 when none).
    TransferFailure(const std::string& text, CURLcode code, long httpStatus, long osError);
    // A layer's own failure text over the transfer failure that caused it.
    TransferFailure(const std::string& text, const TransferFailure& cause);

    CURLcode Code() const { return code_; }
    long HttpStatus() const { return httpStatus_; }
    long OsError() const { return osError_; }
    // The transfer manager's text of the failure: what() unless a layer put its own over it.
    const std::string& Reason() const { return reason_; }

    // One sentence for the player; empty for results the table does not know.
    std::string PlainCause() const;

  private:
    CURLcode code_;
    long httpStatus_;
    long osError_;
    std::string reason_;
};
