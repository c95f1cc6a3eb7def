/*
 * Plays the collector service on a TestServer. The constructor installs POST handlers for the
 * report, key and throw-interval paths; each handler reads or appends shared state under one
 * mutex, and the setters change the replies from the test's side. Reports arrive Base64-encoded,
 * and each is decoded with OpenSSL, parsed and recorded whether or not it is valid. A report whose
 * function type is the registration command gets the registration reply, and any other report gets
 * its status with a plain OK. The throw-interval reply is also published as a file for GET, and
 * its non-200 statuses are set as faults of the path.
 */
#include "tests/support/FakeCollector.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

namespace testsupport {

const char* const FakeCollector::kReportPath = "/collector/seed";
const char* const FakeCollector::kKeyPath = "/collector/getseedkey";
const char* const FakeCollector::kThrowIntervalPath = "/collector/getthrowinterval";

namespace {
// Function type that marks a report as a registration, both in the replies built here and in
// OnReport's choice of answer.
const int kRegisterCommand = 1001;
const int kHttpOk = 200;
// Base64 turns each group of 3 bytes into 4 characters; Encode and Decode size their buffers from
// this ratio.
const size_t kGroupChars = 4;
const size_t kGroupBytes = 3;
} // namespace

FakeCollector::FakeCollector(TestServer& server) : server_(server)
{
    // The default registration reply is stored already encoded, in the form the client receives.
    registrationBody_ = Encode(RegistrationReply("0", "SEQ-1"));
    keyBody_ = "{\"Result\":true,\"Key\":\"KEY-1\"}";
    intervalBody_ = "{\"Result\":true,\"ResultCode\":0,\"Description\":\"\",\"Milisecond\":20}";
    // Each handler reads under mutex_, the same lock the setters take, so a reply is never read
    // while it is half changed.
    server_.SetPostHandler(kReportPath, [this](const std::string& body) { return OnReport(body); });
    server_.SetPostHandler(kKeyPath, [this](const std::string& body) { return OnKey(body); });
    server_.SetPostHandler(kThrowIntervalPath, [this](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::make_pair(intervalStatus_, intervalBody_);
    });
    // Published as a file too, so a GET of this path gets the same body as a POST.
    server_.AddFile(kThrowIntervalPath, intervalBody_, "application/json");
}

std::string FakeCollector::ReportUrl() const
{
    return server_.Url(kReportPath);
}

std::string FakeCollector::KeyUrl() const
{
    return server_.Url(kKeyPath);
}

std::string FakeCollector::ThrowIntervalUrl() const
{
    return server_.Url(kThrowIntervalPath);
}

std::string FakeCollector::Encode(const std::string& bytes)
{
    // Room for every group rounded up, plus the NUL that EVP_EncodeBlock writes. For example, 5
    // bytes give 2 groups and 9 characters, resized to the 8 returned; empty input gives an empty
    // string.
    std::string text((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return text;
}

bool FakeCollector::Decode(const std::string& text, std::string& bytes)
{
    // Only whole 4-character groups are accepted; an empty text passes and decodes to empty bytes.
    if (text.size() % kGroupChars != 0)
        return false;
    std::string out(text.size() / kGroupChars * kGroupBytes + 1, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return false;
    // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
    size_t padding = 0;
    // A last group ending in one '=' yields 3 bytes from EVP_DecodeBlock, of which 2 are kept; at
    // most two '=' are counted.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
        ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    bytes = out;
    return true;
}

std::string FakeCollector::RegistrationReply(const std::string& resultCode, const std::string& seqUid)
{
    // Written as compact JSON by FastWriter; result_code and seq_uid are strings, and
    // function_type is the registration command.
    Json::Value reply(Json::objectValue);
    reply["info"]["extension"] = "";
    reply["info"]["function_type"] = kRegisterCommand;
    reply["info"]["service"] = "collector";
    reply["info"]["time"] = "26-03-07 09:05:31.042";
    reply["result"]["description"] = "registered";
    reply["result"]["extension"] = "";
    reply["result"]["result_code"] = resultCode;
    reply["result"]["seq_uid"] = seqUid;
    Json::FastWriter writer;
    return writer.write(reply);
}

void FakeCollector::SetSeqUid(const std::string& seqUid)
{
    SetRegistrationJson(RegistrationReply("0", seqUid));
}

void FakeCollector::SetRegistrationJson(const std::string& json)
{
    // Encoded here, so tests pass readable JSON while the client receives the Base64 form.
    SetRegistrationRaw(200, Encode(json));
}

void FakeCollector::SetRegistrationRaw(int status, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registrationStatus_ = status;
    registrationBody_ = body;
}

void FakeCollector::SetReportStatus(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportStatus_ = status;
}

void FakeCollector::SetKeyReply(int status, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keyStatus_ = status;
    keyBody_ = body;
}

void FakeCollector::SetThrowIntervalReply(int status, const std::string& body)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        intervalStatus_ = status;
        intervalBody_ = body;
    }
    // The server is called after the lock is released, and the GET file always takes the new body.
    server_.AddFile(kThrowIntervalPath, body, "application/json");
    // A 200 clears the path's faults, so a delay set earlier with SetDelay on this path is dropped
    // too.
    if (status == kHttpOk) {
        server_.ClearFaults(kThrowIntervalPath);
    } else {
        FaultSwitches faults;
        faults.status = status;
        server_.SetFaults(kThrowIntervalPath, faults);
    }
}

void FakeCollector::SetDelay(const std::string& path, int delayMs)
{
    if (delayMs <= 0) {
        server_.ClearFaults(path);
        return;
    }
    // Only the stall is set, and it replaces whatever faults the path had, such as a status from
    // SetThrowIntervalReply.
    FaultSwitches faults;
    faults.stallBeforeMs = delayMs;
    server_.SetFaults(path, faults);
}

std::pair<int, std::string> FakeCollector::OnReport(const std::string& body)
{
    Report report;
    report.body = body;
    // A body that does not decode or parse is still recorded, with valid false and function type
    // 0, and so gets the ordinary report answer.
    if (Decode(body, report.json)) {
        Json::Reader reader;
        if (reader.parse(report.json, report.value) && report.value.isObject() &&
            report.value["function"].isObject() && report.value["info"].isObject()) {
            report.valid = true;
            const Json::Value& type = report.value["info"]["function_type"];
            report.functionType = type.isInt() ? type.asInt() : 0;
            const Json::Value& function = report.value["function"];
            report.seqUid = function["seq_uid"].isString() ? function["seq_uid"].asString() : "";
            report.message = function["message"].isString() ? function["message"].asString() : "";
        }
    }
    // Parsing ran without the lock; only recording the report and reading the replies need it.
    std::lock_guard<std::mutex> lock(mutex_);
    const bool registration = report.functionType == kRegisterCommand;
    reports_.push_back(report);
    if (registration)
        return {registrationStatus_, registrationBody_};
    return {reportStatus_, "OK"};
}

std::pair<int, std::string> FakeCollector::OnKey(const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keyBodies_.push_back(body);
    return {keyStatus_, keyBody_};
}

std::vector<FakeCollector::Report> FakeCollector::Reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<int> FakeCollector::FunctionTypes() const
{
    std::vector<int> types;
    // Goes through Reports(), which copies under the lock, so the loop itself runs unlocked;
    // KeyRequestCount does the same.
    for (const Report& report : Reports())
        types.push_back(report.functionType);
    return types;
}

std::vector<std::string> FakeCollector::KeyRequestBodies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keyBodies_;
}

size_t FakeCollector::KeyRequestCount() const
{
    return KeyRequestBodies().size();
}

} // namespace testsupport
