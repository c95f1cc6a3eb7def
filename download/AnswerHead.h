#pragma once

#include <curl/curl.h>

#include <cstdint>

class DownloadItem;

// What the head of an answer for a file allows, before a byte of its body is taken; the same for
// one connection and for segments.
class AnswerHead
{
  public:
    enum class Verdict {
        // The body may be the file's bytes; the caller checks status, range and length.
        kUsable,
        // An error page, or a body encoded for transport: nothing of it is the file.
        kRefused,
        // A 416 that names another size: the file shrank on the server, and total says its size.
        kShrunk,
    };
    // what names the part retried in the log ("file", "segment").
    static Verdict Judge(CURL* easy, const DownloadItem& item, const char* what, uint64_t& total);
};
