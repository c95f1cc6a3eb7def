#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <memory>

class DownloadSettings;
class ImageLabel;
class MultiLang;
class SpeedLimiter;
class wxWindow;

// The player's speed limit: the limiter every download worker of the window draws on, the
// setting kept for the next run, the speed menu and the speed label that names the limit.
class DownloadWindowSpeed
{
  public:
    using Clock = std::chrono::steady_clock;
    // How long after a change of limit the label may still show the rate measured before it.
    static constexpr std::chrono::milliseconds kSettleTime{1000};

    DownloadWindowSpeed(const MultiLang* lang, const wxString& settingsPath);
    ~DownloadWindowSpeed();
    DownloadWindowSpeed(const DownloadWindowSpeed&) = delete;
    DownloadWindowSpeed& operator=(const DownloadWindowSpeed&) = delete;

    // The label the rates go to, with its template (either may be missing).
    void SetLabel(ImageLabel* label, const wxString& speedTemplate);
    const std::shared_ptr<SpeedLimiter>& GetLimiter() const { return limiter_; }

    // A rate a worker measured.
    void ShowRate(uint64_t bytesPerSecond, Clock::time_point now = Clock::now());
    // The label is emptied (the extraction tells no speed).
    void ClearRate();
    // Applies a limit at once to the running transfer and the label, and keeps it.
    void ChooseLimit(uint64_t bytesPerSecond, Clock::time_point now = Clock::now());
    // Shows the speed menu on `frame` at `at` (wxDefaultPosition: at the pointer) and applies
    // the choice. The menu runs a loop of its own; the caller marks it.
    void RunMenu(wxWindow* frame, const wxPoint& at);

    // What the label shows for a measured rate under the current limit: no more than the limit
    // once the change has settled.
    uint64_t ShownRate(uint64_t measured, Clock::time_point now) const;

  private:
    wxString TextOrDefault(const wxString& key, const wxString& english) const;

    const MultiLang* lang_;
    std::unique_ptr<DownloadSettings> settings_;
    std::shared_ptr<SpeedLimiter> limiter_;
    ImageLabel* label_ = nullptr;
    wxString template_;
    // The label grows to the left under a limit; its right edge stays where it was made.
    int labelRight_ = 0;
    // The last rate a record told, shown again when the limit changes.
    uint64_t measured_ = 0;
    bool shown_ = false;
    Clock::time_point limitChanged_;
};
