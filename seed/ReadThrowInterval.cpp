/*
 * Parses the collector's interval reply with jsoncpp and fills a ThrowInterval. Each member is
 * taken only when it is present with the expected type; otherwise it gets its default.
 */
#include "seed/ReadThrowInterval.h"

#include "seed/SeedMessages.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>

namespace {

const bool kDefaultResult = false;
const int32_t kDefaultResultCode = 1;
const int32_t kDefaultInterval = 120000;

// Returns null for a root that is not an object, so a reply such as [1] parses, returns true and
// yields all defaults.
const Json::Value* Member(const Json::Value& root, const char* key)
{
    if (!root.isObject())
        return nullptr;
    return root.find(key, key + std::char_traits<char>::length(key));
}

} // namespace

bool ReadThrowInterval(const std::string& text, ThrowInterval& record)
{
    Json::Value root;
    try {
        Json::Reader reader;
        if (!reader.parse(text, root))
            return false;
    } catch (const std::exception&) {
        // Nesting beyond the reader's stack limit is thrown, not reported.
        return false;
    }
    const Json::Value* result = Member(root, "Result");
    const Json::Value* code = Member(root, "ResultCode");
    const Json::Value* description = Member(root, "Description");
    const Json::Value* interval = Member(root, "Milisecond");
    record.result = result ? JsonTruth(*result) : kDefaultResult;
    // A string ResultCode such as "2" gives 1, and a Milisecond of 1.5 gives 120000.
    record.resultCode = code && code->isInt() ? code->asInt() : kDefaultResultCode;
    record.description =
        description && description->isString() ? wxString::FromUTF8(description->asString()) : wxString();
    record.interval = interval && interval->isInt() ? interval->asInt() : kDefaultInterval;
    return true;
}
