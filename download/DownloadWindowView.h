#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>

class ColorGage;
class DownloadWindowActions;
class DownloadWindowHelper;
class DownloadWindowRecordQueue;
class DownloadWindowSpeed;
class ImageButton;
class ImageLabel;
class Installer;
class RegularWindow;
class Status;
class TaskbarGage;
class Window;
class wxGUIEventLoop;
class wxTextCtrl;
class wxWebView;
class wxWindow;

// What the player sees of the controller: the frame and its controls, made from the layout, and
// how they show the job's progress and which actions it offers.
class DownloadWindowView
{
  public:
    DownloadWindowView();
    ~DownloadWindowView();
    DownloadWindowView(const DownloadWindowView&) = delete;
    DownloadWindowView& operator=(const DownloadWindowView&) = delete;

    // Makes the frame and every control of the layout; the controller receives their clicks.
    // downloaded: what a kept download already holds of neededBytes; resumed: the kept
    // download's actions (resume, a folder that cannot change) instead of a fresh start.
    void Create(DownloadWindowActions* controller, const Window* layout, DownloadWindowSpeed& speed,
                uint64_t neededBytes, uint64_t downloaded, const wxString& installFolder, bool resumed);
    // The news page loads in the GUI thread's loop: waits in a loop of its own until the page
    // itself has loaded or failed, or the time limit ends it.
    void WaitForStartPage(DownloadWindowRecordQueue& records);
    // The job's last record in the labels, the gauge and the dock.
    void ShowProgress(const Status& record);
    // The actions offered while a job runs, while it is held, and before anything runs.
    void ShowRunning();
    void ShowPaused();
    // A job is under way or done: no fresh start, and the folder cannot change any more.
    void LockFolder();
    void ShowFolder(const wxString& folder);
    // Lets the player pick another folder; false when the choice was cancelled.
    bool ChooseFolder(const Installer* installer, wxString& folder) const;
    void SetFileText(const wxString& text);
    // The window ends before a job ran: the page's engine goes first.
    void CloseStartPage();
    // True for the controls with menus of their own (the news page, the folder field, links).
    bool HasOwnMenu(wxWindow* window) const;

    TaskbarGage& Taskbar() { return *taskbar_; }
    RegularWindow* Frame() const { return frame_; }
    ImageButton* StartButton() const { return startButton_; }
    ImageButton* ResumeButton() const { return resumeButton_; }
    ImageButton* PauseButton() const { return pauseButton_; }
    ImageButton* FolderButton() const { return folderButton_; }
    ImageLabel* FileLabel() const { return fileLabel_; }
    ImageLabel* SpeedLabel() const { return speedLabel_; }
    ImageLabel* RemainingLabel() const { return remainingLabel_; }
    ColorGage* Gauge() const { return gauge_; }
    wxTextCtrl* FolderText() const { return folderText_; }
    const wxString& ProgressTemplate() const { return progressTemplate_; }

  private:
    void BindStartPage();

    std::shared_ptr<DownloadWindowHelper> builder_;
    std::shared_ptr<TaskbarGage> taskbar_;
    RegularWindow* frame_ = nullptr;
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
    wxString remainingTemplate_;
    bool webViewLoaded_ = false;
    wxGUIEventLoop* webViewWait_ = nullptr;
};
