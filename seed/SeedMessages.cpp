/*
 * Builds the JSON texts sent to the collector and reads its replies with JsonCpp. Each report is
 * an object with a "function" member and an "info" member, filled by InfoValue and written by
 * Json::StyledWriter. A reply first goes through Parse, which turns a reader exception into an
 * ordinary parse failure. Its fields are then read through the Member helpers, which look a key up
 * only inside an object and give a fallback when the key is absent or has another type. JsonTruth
 * decides whether the download-status reply's "Result" counts as true.
 */
#include "seed/SeedMessages.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>

const char* const kRegistrationSuccess = "0";
const char* const kDownloadStatusKeyRequest = "{\"Key\":\"\"}";

namespace {
// SeedTime subtracts this from the full year, so 2024 prints as "24".
const int kCenturyBase = 2000;

Json::Value InfoValue(const SeedInfo& info)
{
    Json::Value value(Json::objectValue);
    value["extension"] = info.extension;
    value["function_type"] = info.functionType;
    value["service"] = info.service;
    value["time"] = info.time;
    return value;
}

std::string Styled(const Json::Value& report)
{
    Json::StyledWriter writer;
    return writer.write(report);
}

// The reader throws on nesting deeper than its stack limit; that counts as not parsing.
bool Parse(const std::string& text, Json::Value& root)
{
    try {
        Json::Reader reader;
        return reader.parse(text, root);
    } catch (const std::exception&) {
        return false;
    }
}

// Gives null for every non-object, including arrays and null, so lookups can be chained on values
// that may not be objects. The key length is passed so the begin/end overload of find can be used.
const Json::Value* Member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

std::string StringMember(const Json::Value& object, const char* key, const std::string& fallback)
{
    const Json::Value* value = Member(object, key);
    return value && value->isString() ? value->asString() : fallback;
}

int32_t IntMember(const Json::Value& object, const char* key, int32_t fallback)
{
    const Json::Value* value = Member(object, key);
    return value && value->isInt() ? value->asInt() : fallback;
}

// A missing or non-object member gives a static empty object, so every following StringMember or
// IntMember call falls back to its default instead of failing.
const Json::Value& ObjectMember(const Json::Value& object, const char* key)
{
    static const Json::Value empty(Json::objectValue);
    const Json::Value* value = Member(object, key);
    return value && value->isObject() ? *value : empty;
}
} // namespace

std::string MakeSeedReport(const SeedInfo& info, const SeedRegisterFunction& function)
{
    Json::Value report(Json::objectValue);
    report["function"]["extension"] = function.extension;
    report["info"] = InfoValue(info);
    return Styled(report);
}

std::string MakeSeedReport(const SeedInfo& info, const SeedFunction& function)
{
    Json::Value report(Json::objectValue);
    report["function"]["extension"] = function.extension;
    report["function"]["message"] = function.message;
    report["function"]["seq_uid"] = function.seqUid;
    report["info"] = InfoValue(info);
    return Styled(report);
}

// GetTm breaks the time into local fields, and tm.mon counts from 0, hence the +1. For example, 3
// March 2024 at 14:05:09.007 gives "24-03-03 14:05:09.007".
std::string SeedTime(const wxDateTime& when)
{
    const wxDateTime::Tm tm = when.GetTm();
    return wxString::Format("%02d-%02d-%02d %02d:%02d:%02d.%03d", tm.year - kCenturyBase, tm.mon + 1, tm.mday,
                            tm.hour, tm.min, tm.sec, tm.msec)
        .ToStdString();
}

// Every field of info and result is overwritten, so nothing from an earlier call survives. A reply
// that parses but has no "info" or "result" object still returns true, with every string at its
// fallback and functionType 0.
bool ReadRegistrationReply(const std::string& text, SeedInfo& info, SeedResult& result)
{
    Json::Value root;
    if (!Parse(text, root))
        return false;
    const Json::Value& infoValue = ObjectMember(root, "info");
    info.extension = StringMember(infoValue, "extension", "");
    info.functionType = IntMember(infoValue, "function_type", 0);
    info.service = StringMember(infoValue, "service", "");
    info.time = StringMember(infoValue, "time", "");
    const Json::Value& resultValue = ObjectMember(root, "result");
    result.description = StringMember(resultValue, "description", "");
    result.extension = StringMember(resultValue, "extension", "");
    result.resultCode = StringMember(resultValue, "result_code", "");
    result.seqUid = StringMember(resultValue, "seq_uid", "");
    return true;
}

// Unlike the registration reply, a scalar or an empty array or object is rejected here. A
// non-empty array passes this check, but Member finds nothing in it, so result stays false and key
// becomes "0".
bool ReadDownloadStatusKeyReply(const std::string& text, DownloadStatusKeyReply& reply)
{
    Json::Value root;
    if (!Parse(text, root))
        return false;
    if (!(root.isObject() || root.isArray()) || root.empty())
        return false;
    const Json::Value* result = Member(root, "Result");
    // An absent Result gives false; {"Result":1} or {"Result":"yes"} gives true through JsonTruth.
    reply.result = result && JsonTruth(*result);
    reply.key = StringMember(root, "Key", "0");
    return true;
}

// Truth in the manner of a scripting language: null, 0, 0.0, false, and empty strings, arrays and
// objects are false. The return after the switch covers any type value not listed.
bool JsonTruth(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return false;
    case Json::intValue:
        return value.asLargestInt() != 0;
    case Json::uintValue:
        return value.asLargestUInt() != 0;
    case Json::realValue:
        return value.asDouble() != 0.0;
    case Json::stringValue:
        return !value.asString().empty();
    case Json::booleanValue:
        return value.asBool();
    case Json::arrayValue:
    case Json::objectValue:
        return !value.empty();
    }
    return false;
}
