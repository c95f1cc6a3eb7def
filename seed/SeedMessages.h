#pragma once

#include <json/value.h>
#include <wx/datetime.h>

#include <cstdint>
#include <string>

// The texts exchanged with the collector. All strings are UTF-8.

// "info" part of a seed report, and of a registration reply.
struct SeedInfo
{
    std::string service;
    int32_t functionType = 0;
    std::string time;
    std::string extension;
};

// "function" part of the registration report.
struct SeedRegisterFunction
{
    std::string extension;
};

// "function" part of every other report.
struct SeedFunction
{
    std::string seqUid;
    std::string message;
    std::string extension;
};

// "result" part of a registration reply.
struct SeedResult
{
    std::string seqUid;
    std::string resultCode;
    std::string description;
    std::string extension;
};

// The registration reply's result code that means success.
extern const char* const kRegistrationSuccess;

// Body of the download-status key request (plain JSON).
extern const char* const kDownloadStatusKeyRequest;

struct DownloadStatusKeyReply
{
    bool result = false;
    std::string key = "0";
};

// Styled JSON text (three-space indent, sorted keys, line feed at the end).
std::string MakeSeedReport(const SeedInfo& info, const SeedRegisterFunction& function);
std::string MakeSeedReport(const SeedInfo& info, const SeedFunction& function);

// "YY-MM-DD hh:mm:ss.mmm" of a local time, the year counted from 2000.
std::string SeedTime(const wxDateTime& when);

// Replies: a member that is absent, or not of the expected JSON type, takes its default, so a
// string member never comes from a number. False only when the text does not parse.
bool ReadRegistrationReply(const std::string& text, SeedInfo& info, SeedResult& result);

// False when the text does not parse or has no members; otherwise fills reply.
bool ReadDownloadStatusKeyReply(const std::string& text, DownloadStatusKeyReply& reply);

// true, a non-zero number, a non-empty string, array or object.
bool JsonTruth(const Json::Value& value);
