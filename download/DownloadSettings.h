#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

// The player's own choices that outlast a run, kept in "settings.json" next to the resume record
// in the work folder. For now that is the speed limit, in bytes per second (0: unlimited).
class DownloadSettings
{
  public:
    static constexpr uint64_t kMegabyte = 1 << 20;
    static const char* const kFileName;

    explicit DownloadSettings(wxString path);

    // The settings file in the folder of the resume record.
    static wxString PathNextTo(const wxString& resumeFilePath);

    // The limits the player can choose, unlimited first, then from the fastest down.
    static const std::vector<uint64_t>& SpeedSteps();
    static bool IsSpeedStep(uint64_t bytesPerSecond);

    // A missing file means unlimited. A file that cannot be read, is not the expected JSON or
    // names a limit that is not a step means unlimited too, with one record in the day log.
    void Load();
    // Written to a temporary file in the same folder and renamed into place; false on failure.
    bool Save() const;

    uint64_t GetSpeedLimit() const { return speedLimit_; }
    void SetSpeedLimit(uint64_t bytesPerSecond) { speedLimit_ = bytesPerSecond; }
    const wxString& GetPath() const { return path_; }

  private:
    wxString path_;
    uint64_t speedLimit_ = 0;
};
