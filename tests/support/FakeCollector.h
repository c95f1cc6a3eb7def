#pragma once

#include "tests/support/TestServer.h"

#include <json/value.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The collector service on a TestServer: a report endpoint that decodes and checks the Base64
// body and answers the registration, a download-status key endpoint and a throw-interval
// endpoint. Replies can be changed, slowed down or made to fail per endpoint. Decoding and
// encoding use OpenSSL, not the program's own codec.
class FakeCollector
{
  public:
    static const char* const kReportPath;
    static const char* const kKeyPath;
    static const char* const kThrowIntervalPath;

    // One report as it arrived.
    struct Report
    {
        std::string body;   // as posted
        std::string json;   // the decoded body
        bool valid = false; // decoded to a JSON object with "function" and "info" objects
        Json::Value value;
        int functionType = 0; // "info"."function_type" when it is a number, else 0
        std::string seqUid;   // "function"."seq_uid", empty when absent
        std::string message;  // "function"."message", empty when absent
    };

    explicit FakeCollector(TestServer& server);
    FakeCollector(const FakeCollector&) = delete;
    FakeCollector& operator=(const FakeCollector&) = delete;

    std::string ReportUrl() const;
    std::string KeyUrl() const;
    std::string ThrowIntervalUrl() const;

    // Registration answers with result code "0" and this sequence identifier (default "SEQ-1").
    void SetSeqUid(const std::string& seqUid);
    // Registration answers with this JSON text, Base64-encoded.
    void SetRegistrationJson(const std::string& json);
    // Registration answers with exactly this status and body.
    void SetRegistrationRaw(int status, const std::string& body);
    // Other reports are answered with this status (default 200, body "OK").
    void SetReportStatus(int status);

    // Key endpoint; default {"Result":true,"Key":"KEY-1"}.
    void SetKeyReply(int status, const std::string& body);
    // Throw-interval endpoint, answering POST and GET; default
    // {"Result":true,"ResultCode":0,"Description":"","Milisecond":20}. A status other than 200
    // is a fault of the path, so it replaces a SetDelay on it.
    void SetThrowIntervalReply(int status, const std::string& body);

    // Every request to the path waits this long before it is answered (0: no wait).
    void SetDelay(const std::string& path, int delayMs);

    std::vector<Report> Reports() const;
    std::vector<int> FunctionTypes() const;
    std::vector<std::string> KeyRequestBodies() const;
    size_t KeyRequestCount() const;

    static std::string Encode(const std::string& bytes);
    static bool Decode(const std::string& text, std::string& bytes);
    static std::string RegistrationReply(const std::string& resultCode, const std::string& seqUid);

  private:
    std::pair<int, std::string> OnReport(const std::string& body);
    std::pair<int, std::string> OnKey(const std::string& body);

    TestServer& server_;
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    std::vector<std::string> keyBodies_;
    int registrationStatus_ = 200;
    std::string registrationBody_;
    int reportStatus_ = 200;
    int keyStatus_ = 200;
    std::string keyBody_;
    int intervalStatus_ = 200;
    std::string intervalBody_;
};

} // namespace testsupport
