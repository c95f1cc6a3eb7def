#pragma once

#include "download/DownloadWindowRecordQueue.h"
#include "download/DownloadWindowStates.h"
#include "download/DownloadWindowView.h"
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
class DownloadWindowFolder;
class DownloadWindowJob;
class DownloadWindowSpeed;
class DownloadWindowQuestions;
class DownloadWindowRepair;
class DownloadWindowSizing;
class DownloadWindowWindDown;
class GameConfig;
class Games;
class ImageButton;
class ImageLabel;
class InstallRecorder;
class KeptDownload;
class MultiLang;
class RegularWindow;
class ResumerInfo;
class SeedReporter;
class SpeedLimiter;
class wxContextMenuEvent;
class wxTextCtrl;
class wxThreadEvent;

// The controller of the whole program after start-up: owns the visible window, the workers and
// the download items, receives every click and worker event, and ends the program. This frame
// itself is never shown; it is the event target of the workers.
class DownloadWindow : public wxFrame, public DownloadWindowActions, public DownloadWindowStates
{
public:
    // The language tables and the resume record's file path come from the application's services.
    DownloadWindow(Games* profile, GameConfig* config, ResumerInfo* resume, const MultiLang* lang,
                   const wxString& resumeFilePath);
    ~DownloadWindow() override;

    void SetUp(int32_t languageIndex);
    void ShowWindow();
    // --repair, once the window is shown: verifies the installed game, fetches again and
    // extracts only what is wrong, then says what it did and ends.
    void Repair();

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
    // 0 when the game was installed or the player ended the run (kept, discarded, closed idle);
    // kFailedInstallExitStatus after any failure the player was shown (a failed download or
    // extraction, even one that waited under the stop question; no disk space; a program of the
    // game still running).
    int GetExitStatus() const { return exitStatus_; }
    static constexpr int kFailedInstallExitStatus = 1;

    int32_t GetState() const { return state_; }
    const wxString& GetInstallFolder() const { return installFolder_; }
    void SetInstallFolder(const wxString& folder);
    uint64_t GetNeededBytes() const { return neededBytes_; }
    RegularWindow* GetVisibleFrame() const { return view_->Frame(); }
    ImageButton* GetStartButton() const { return view_->StartButton(); }
    ImageButton* GetResumeButton() const { return view_->ResumeButton(); }
    ImageButton* GetPauseButton() const { return view_->PauseButton(); }
    ImageButton* GetFolderButton() const { return view_->FolderButton(); }
    ImageLabel* GetFileLabel() const { return view_->FileLabel(); }
    ImageLabel* GetSpeedLabel() const { return view_->SpeedLabel(); }
    ImageLabel* GetRemainingLabel() const { return view_->RemainingLabel(); }
    ColorGage* GetGauge() const { return view_->Gauge(); }
    wxTextCtrl* GetFolderText() const { return view_->FolderText(); }
    const std::vector<DownloadItem*>& GetItems() const;
    // The player's speed limit, shared with every download worker of this window.
    const std::shared_ptr<SpeedLimiter>& GetSpeedLimiter() const;
    // Applies a limit at once to the running transfer and the speed label, and keeps it for the
    // next run.
    void ChooseSpeedLimit(uint64_t bytesPerSecond);

    // True while the controller shows a message box.
    bool IsAsking() const;
    // True while any loop of the controller's handlers runs (a box, the speed menu, the wait for
    // the start page, the wind-down): worker records wait until the window's own loop turns.
    bool IsInNestedLoop() const { return records_.Nested(); }
    bool IsWindingDown() const;

    // The configuration's "hash" byte count: leading blanks skipped, digits up to the first
    // other character, 0 without any.
    static int64_t ReadByteCount(const wxString& text);

private:
    bool PrepareExistingFiles();
    // False when a stop ended the sizing of the files.
    bool BuildItems();
    bool CheckDiskSpace();
    void Start(bool deferred);

    void OnClose(wxCloseEvent& event);
    // Closes the frame on the controller's own account; any other close request is the
    // player's and is handled like the close button.
    void CloseFrame();
    void End(wxCloseEvent& event);
    // The program ends with the run's status.
    void EndProgram();

    void OnStatusEvent(wxThreadEvent& event);
    void Dispatch(int id, const Status& record);
    void NoteFailure(int id, const Status& record);
    // After a stop the job's last records are of no use.
    void DropWaitingRecords();
    void Enter(Event event) { state_ = Next(state_, event); }
    void HandleStatus(const Status& record);
    void HandleDownloadComplete(const Status& record);
    void HandleExtractionComplete(const Status& record);
    void FinishInstall();
    void FinishRepair();

    // A right click anywhere on the frame but the news page: the speed menu.
    void OnContextMenu(wxContextMenuEvent& event);

    // The kept download's folder cannot be reached: the player chooses another folder, where
    // it starts again (true), or discards it and the program ends (false).
    bool MoveUnreachableDownload();

    Games* profile_;
    GameConfig* config_;
    ResumerInfo* resume_;
    const MultiLang* lang_;
    wxString resumeFilePath_;

    State state_ = STATE_IDLE;
    bool resumedRun_ = false;
    bool deferredStart_ = false;
    uint64_t neededBytes_ = 0;
    wxString installFolder_;
    int32_t languageIndex_ = 0;
    wxString installRoot_;

    std::unique_ptr<SeedReporter> reporter_;
    std::unique_ptr<DownloadWindowSpeed> speed_;
    std::unique_ptr<KeptDownload> kept_;
    std::unique_ptr<InstallRecorder> recorder_;
    std::unique_ptr<DownloadWindowRepair> repair_;

    std::unique_ptr<DownloadWindowView> view_;
    std::unique_ptr<DownloadWindowSizing> sizing_;
    bool selfClose_ = false;
    DownloadWindowRecordQueue records_;
    std::unique_ptr<DownloadWindowQuestions> questions_;
    std::unique_ptr<DownloadWindowFolder> folder_;

    // Last: the workers it holds report to this window and its queue.
    std::unique_ptr<DownloadWindowJob> job_;
    std::unique_ptr<DownloadWindowWindDown> windDown_;

    std::function<void()> endHandler_;
    int exitStatus_ = 0;
};
