#pragma once

#include "download/Status.h"
#include "ui/DownloadWindowActions.h"

#include <wx/frame.h>
#include <wx/thread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ColorGage;
class DownloadItem;
class DownloadSettings;
class DownloadWindowHelper;
class GameConfig;
class Games;
class ImageButton;
class ImageLabel;
class MultiLang;
class RegularWindow;
class ResumerInfo;
class SeedReporter;
class SpeedLimiter;
class TaskbarGage;
class Thread;
class wxContextMenuEvent;
class wxTextCtrl;
class wxGUIEventLoop;
class wxThreadEvent;
class wxWebView;

// The controller of the whole program after start-up: owns the visible window, the workers and
// the download items, receives every click and worker event, and ends the program. This frame
// itself is never shown; it is the event target of the workers.
class DownloadWindow : public wxFrame, public DownloadWindowActions
{
public:
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_DOWNLOADING = 1,
        STATE_PAUSED = 2,
        STATE_RESUMED = 5,
        STATE_STOP_KEEP = 6,
        STATE_STOP_DISCARD = 7,
        STATE_STOP_FORCED = 8,
        STATE_DOWNLOADED = 9,
        STATE_EXTRACTING = 10,
        STATE_EXTRACTED = 11,
        STATE_EXITING = 12,
    };

    // The language tables and the resume record's file path come from the application's services.
    DownloadWindow(Games* profile, GameConfig* config, ResumerInfo* resume, const MultiLang* lang,
                   const wxString& resumeFilePath);
    ~DownloadWindow() override;

    void SetUp(int32_t languageIndex);
    void ShowWindow();

    // Button actions.
    wxEvtHandler* GetEventSink() override { return this; }
    wxString Substitute(const wxString& text) const override;
    void Minimise() override;
    void Stop(bool forced) override;
    void StartDownload() override;
    void ResumeJob() override;
    void PauseJob() override;
    void ChooseFolder() override;
    bool CheckFolder(bool create) override;

    // A close that cannot be refused, as when the session ends: a running job is stopped and
    // kept as after a failure, an idle window just ends. With a box open it waits for the
    // answer, since the box's caller still runs under it; while the program already winds down
    // or ends it does nothing.
    void ForceClose();

    // How the program ends. The default destroys the windows, which ends the toolkit's main loop
    // with GetExitStatus(); tests replace it.
    void SetEndHandler(std::function<void()> handler) { endHandler_ = std::move(handler); }
    // 0, or kFailedInstallExitStatus once the download or the extraction failed: the game is not
    // installed.
    int GetExitStatus() const { return exitStatus_; }
    static constexpr int kFailedInstallExitStatus = 1;

    int32_t GetState() const { return state_; }
    const wxString& GetInstallFolder() const { return installFolder_; }
    void SetInstallFolder(const wxString& folder);
    uint64_t GetNeededBytes() const { return neededBytes_; }
    RegularWindow* GetVisibleFrame() const { return frame_; }
    ImageButton* GetStartButton() const { return startButton_; }
    ImageButton* GetResumeButton() const { return resumeButton_; }
    ImageButton* GetPauseButton() const { return pauseButton_; }
    ImageButton* GetFolderButton() const { return folderButton_; }
    ImageLabel* GetFileLabel() const { return fileLabel_; }
    ImageLabel* GetSpeedLabel() const { return speedLabel_; }
    ImageLabel* GetRemainingLabel() const { return remainingLabel_; }
    ColorGage* GetGauge() const { return gauge_; }
    wxTextCtrl* GetFolderText() const { return folderText_; }
    const std::vector<DownloadItem*>& GetItems() const { return items_; }
    // The player's speed limit, shared with every download worker of this window.
    const std::shared_ptr<SpeedLimiter>& GetSpeedLimiter() const { return limiter_; }
    // Applies a limit at once to the running transfer and the speed label, and keeps it for the
    // next run.
    void ChooseSpeedLimit(uint64_t bytesPerSecond);

    // True while the controller shows a message box; worker records wait until it is answered.
    bool IsAsking() const { return asking_ > 0; }
    bool IsWindingDown() const { return windingDown_; }

    // The configuration's "hash" byte count: leading blanks skipped, digits up to the first
    // other character, 0 without any.
    static int64_t ReadByteCount(const wxString& text);

private:
    bool PrepareExistingFiles();
    bool FindRunningDownloadFiles(std::vector<wxString>& existing, std::vector<wxString>& running) const;
    void BuildItems();
    void ClearItems();
    bool CheckDiskSpace();
    void Start(bool deferred);
    void PauseSlots();
    void ResumeSlots();

    void OnClose(wxCloseEvent& event);
    // Closes the frame on the controller's own account; any other close request is the
    // player's and is handled like the close button.
    void CloseFrame();
    // keepAlive: the window's loop turns while it waits (not from the destructor).
    void StopWorkers(bool keepAlive = true);
    // Keeps repaints and timers going while the GUI thread waits for a worker.
    void KeepAlive();
    void RecordDownload();
    void SaveResumeRecord();
    void DiscardDownload();
    void DeleteResumeFile();
    // Files of the record that are no longer on disk (a damaged archive deleted to be fetched
    // again, archives deleted once extracted) are recorded as not downloaded.
    void MatchRecordToDisk();
    wxString RefetchListPath() const;
    void End(wxCloseEvent& event);

    void OnStatusEvent(wxThreadEvent& event);
    void Dispatch(int id, const Status& record);
    void HandleDeferred();
    // The extraction ended while the stop question was open: nothing is left to stop.
    bool DeferredInstallDone() const;
    void HandleStatus(const Status& record);
    // The error box. A run resumed from a record asks whether to keep that record, which may
    // not be able to finish; false when the player chose to discard it.
    bool ShowError(const wxString& text);
    void HandleDownloadComplete(const Status& record);
    void HandleExtractionComplete(const Status& record);
    void FinishInstall();

    // A right click anywhere on the frame but the news page: the speed menu.
    void OnContextMenu(wxContextMenuEvent& event);
    void ShowSpeed(uint64_t bytesPerSecond);
    // The language document's text, or the English one where the document has none.
    wxString TextOrDefault(const wxString& key, const wxString& english) const;

    int ShowMessage(const wxString& key, const wxString& caption, long style);
    int ShowBox(const wxString& text, const wxString& caption, long style);
    wxString LocalPathOf(const wxString& url) const;

    Games* profile_;
    GameConfig* config_;
    ResumerInfo* resume_;
    const MultiLang* lang_;
    wxString resumeFilePath_;

    int32_t state_ = STATE_IDLE;
    bool resumedRun_ = false;
    bool deferredStart_ = false;
    uint64_t neededBytes_ = 0;
    wxString installFolder_;
    int32_t languageIndex_ = 0;
    wxString installRoot_;

    std::shared_ptr<DownloadWindowHelper> builder_;
    std::shared_ptr<TaskbarGage> taskbar_;
    std::unique_ptr<SeedReporter> reporter_;
    std::unique_ptr<DownloadSettings> settings_;
    std::shared_ptr<SpeedLimiter> limiter_;

    RegularWindow* frame_ = nullptr;
    ImageButton* minimiseButton_ = nullptr;
    ImageButton* closeButton_ = nullptr;
    wxWebView* webView_ = nullptr;
    ImageLabel* fileLabel_ = nullptr;
    ImageLabel* speedLabel_ = nullptr;
    ImageLabel* remainingLabel_ = nullptr;
    ColorGage* gauge_ = nullptr;
    ImageButton* startButton_ = nullptr;
    ImageButton* resumeButton_ = nullptr;
    ImageButton* pauseButton_ = nullptr;
    wxTextCtrl* folderText_ = nullptr;
    ImageButton* folderButton_ = nullptr;
    wxString progressTemplate_;
    wxString speedTemplate_;
    wxString remainingTemplate_;
    // The last speed a record told, shown again when the limit changes; 0 before the first.
    uint64_t shownSpeed_ = 0;
    bool speedShown_ = false;
    // The speed label grows to the left under a limit; its right edge stays where it was made.
    int speedLabelRight_ = 0;
    bool webViewLoaded_ = false;
    wxGUIEventLoop* webViewWait_ = nullptr;

    int asking_ = 0;
    // A forced close came while a box was open; it follows once no box is left.
    bool forceClosePending_ = false;
    bool selfClose_ = false;
    bool windingDown_ = false;
    // Worker records that arrived while a box was open, in arrival order.
    std::vector<std::pair<int, Status>> deferred_;

    std::vector<DownloadItem*> items_;
    Thread* downloadSlot_ = nullptr;
    Thread* extractionSlot_ = nullptr;
    wxCriticalSection jobLock_;

    std::function<void()> endHandler_;
    int exitStatus_ = 0;
};
