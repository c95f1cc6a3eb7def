/*
 * Loads and saves the speed limit as a JSON object whose one member is "speed_limit". Load resets
 * the limit to unlimited, then replaces it only with a value that is one of SpeedSteps. A missing,
 * unreadable, malformed or off-step file therefore leaves it unlimited, with one log line. Save
 * serialises the object, writes it to a temporary file beside path_ and replaces the target,
 * removing the temporary file on any failure.
 */
#include "download/DownloadSettings.h"

#include "Pindle/log/logger"
#include "download/SpeedLimiter.h"
#include "platform/PositionalFile.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace {

const char kSpeedLimitMember[] = "speed_limit";
// A first start has no settings yet; worth a line for whoever reads the log, not an error.
const char kMissingText[] = "No download settings yet, the speed stays unlimited";
const char kUnreadableText[] = "Fail to read the download settings, the speed stays unlimited";
const char kUnknownLimitText[] = "Unknown speed limit in the download settings, the speed stays unlimited";
// Fastest first. SpeedSteps multiplies each by kMegabyte (2^20), so 50 becomes 52428800 bytes per
// second.
const uint64_t kStepsInMegabytes[] = {50, 20, 10, 5, 2, 1};

} // namespace

const char* const DownloadSettings::kFileName = "settings.json";

DownloadSettings::DownloadSettings(wxString path) : path_(std::move(path)) {}

wxString DownloadSettings::PathNextTo(const wxString& resumeFilePath)
{
    wxFileName name(resumeFilePath);
    name.SetFullName(kFileName);
    return name.GetFullPath();
}

const std::vector<uint64_t>& DownloadSettings::SpeedSteps()
{
    // Built once, on the first call; later calls return the same vector.
    static const std::vector<uint64_t> steps = [] {
        std::vector<uint64_t> all{SpeedLimiter::kUnlimited};
        for (uint64_t megabytes : kStepsInMegabytes)
            all.push_back(megabytes * kMegabyte);
        return all;
    }();
    return steps;
}

bool DownloadSettings::IsSpeedStep(uint64_t bytesPerSecond)
{
    const std::vector<uint64_t>& steps = SpeedSteps();
    return std::find(steps.begin(), steps.end(), bytesPerSecond) != steps.end();
}

void DownloadSettings::Load()
{
    // Reset first, so every early return below leaves the limit unlimited rather than at an
    // earlier value.
    speedLimit_ = SpeedLimiter::kUnlimited;
    if (!wxFileExists(path_)) {
        Logger::DebugLog(kMissingText);
        return;
    }
    std::string text;
    {
        // Silences wx's own error messages for this block only; the fixed texts are what reach the
        // log.
        wxLogNull quiet;
        wxFFile file(path_, "rb");
        wxString content;
        if (!file.IsOpened() || !file.ReadAll(&content, wxConvUTF8)) {
            Logger::ErrorLog(kUnreadableText);
            return;
        }
        text = content.utf8_string();
    }
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        // strictRoot requires an object or array at the root, and failIfExtra rejects text after
        // the value. A failed parse leaves root null, which falls to the unreadable branch.
        builder["strictRoot"] = true;
        builder["failIfExtra"] = true;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            root = Json::Value();
    } catch (const std::exception&) {
        // Nesting beyond the reader's stack limit is thrown, not reported.
        root = Json::Value();
    }
    // The explicit end pointer drops the terminating zero from sizeof. isUInt64 rejects negative,
    // fractional and string values; 5242880 is accepted, while 3000000 is a valid number but no
    // step.
    const Json::Value* limit =
        root.isObject() ? root.find(kSpeedLimitMember, kSpeedLimitMember + sizeof(kSpeedLimitMember) - 1)
                        : nullptr;
    if (!limit || !limit->isUInt64()) {
        Logger::ErrorLog(kUnreadableText);
        return;
    }
    if (!IsSpeedStep(limit->asUInt64())) {
        Logger::ErrorLog(kUnknownLimitText);
        return;
    }
    speedLimit_ = limit->asUInt64();
}

bool DownloadSettings::Save() const
{
    Json::Value root(Json::objectValue);
    root[kSpeedLimitMember] = Json::Value::UInt64(speedLimit_);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    const std::string text = Json::writeString(builder, root) + "\n";

    wxLogNull quiet;
    wxFile temp;
    // Same folder as the settings, so the rename never crosses file systems.
    const wxString tempPath = wxFileName::CreateTempFileName(path_ + ".", &temp);
    if (tempPath.empty())
        return false;
    // Every byte must be written, and both the flush and the close must succeed, before the
    // replace is attempted.
    const bool written = temp.Write(text.data(), text.size()) == text.size() && temp.Flush() && temp.Close();
    if (!written || !PositionalFile::Replace(tempPath, path_)) {
        temp.Close();
        wxRemoveFile(tempPath);
        return false;
    }
    return true;
}
