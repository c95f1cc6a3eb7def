/*
 * Builds the download window's frame and controls through the helper, then turns job records and
 * state changes into what those controls show. Create must run first, because every other method
 * reads the control pointers it fills in. The labels, buttons, gauge, folder field and web view
 * are checked for null before use, since the helper may not make them. The news page's load events
 * are bound during Create. WaitForStartPage then runs a nested loop that either the load handler
 * or a five-second timer ends, and the record queue stays in its nested scope while that loop
 * runs.
 */
#include "download/DownloadWindowView.h"

#include "Pindle/log/logger"
#include "download/DownloadWindowRecordQueue.h"
#include "download/DownloadWindowSpeed.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "ui/ColorGage.h"
#include "ui/DownloadWindowHelper.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"
#include "ui/TaskbarGage.h"

#include <wx/evtloop.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>

namespace {
// Longest wait for the news page before the window is shown anyway.
const long kWebViewWaitMs = 5000;
}  // namespace

DownloadWindowView::DownloadWindowView()
    : builder_(std::make_shared<DownloadWindowHelper>()), taskbar_(std::make_shared<TaskbarGage>())
{
}

DownloadWindowView::~DownloadWindowView() = default;

void DownloadWindowView::Create(DownloadWindowActions* controller, const Window* layout, DownloadWindowSpeed& speed,
                                uint64_t neededBytes, uint64_t downloaded, const wxString& installFolder,
                                bool resumed)
{
    // The helper needs the controller and the layout before it makes any control, because the
    // clicks and the positions come from them.
    builder_->SetController(controller);
    builder_->SetWindow(layout);
    frame_ = builder_->CreateFrame();
    builder_->CreateCaption();
    builder_->CreateMinimiseButton();
    builder_->CreateCloseButton();
    webView_ = builder_->CreateWebView();
    // Bound right after the web view exists and before the other controls are made.
    BindStartPage();
    fileLabel_ = builder_->CreateFileLabel();
    wxString speedTemplate;
    // The helper fills the template; the speed object keeps it with the label and formats the
    // rates itself.
    speedLabel_ = builder_->CreateSpeedLabel(&speedTemplate);
    speed.SetLabel(speedLabel_, speedTemplate);
    remainingLabel_ = builder_->CreateRemainingLabel(&remainingTemplate_);
    gauge_ = builder_->CreateProgressGauge(neededBytes, downloaded, &progressTemplate_);
    startButton_ = builder_->CreateStartButton();
    resumeButton_ = builder_->CreateResumeButton();
    pauseButton_ = builder_->CreatePauseButton();
    folderText_ = builder_->CreateFolderText(installFolder);
    folderButton_ = builder_->CreateFolderButton();
    builder_->CreateForumLink();
    builder_->CreateRegisterLink();
    // A resumed download offers only Resume and keeps its folder; a fresh one hides Resume until a
    // job is held.
    if (resumed) {
        if (startButton_)
            startButton_->Hide();
        builder_->GreyOutFolderButton(folderButton_);
    } else if (resumeButton_) {
        resumeButton_->Hide();
    }
    taskbar_->Attach(frame_);
    // For a kept download the dock starts at what is already on disk, for example 300 of 1000
    // bytes, instead of empty.
    if (resumed)
        taskbar_->SetProgress(downloaded, neededBytes);
}

void DownloadWindowView::BindStartPage()
{
    if (!webView_)
        return;
    // Bound before anything can yield, so that a page loaded during sizing is not missed.
    const auto loaded = [this](wxWebViewEvent& event) {
        event.Skip();
        // Both events share this handler, and the event type tells a failure from a success.
        const bool failed = event.GetEventType() == wxEVT_WEBVIEW_ERROR;
        // A load replaced by the next one is not the page's outcome.
        if (failed && event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED)
            return;
        Logger::DebugLog(wxString(failed ? "Start page failed : " : "Start page loaded : ") + event.GetURL() + " " +
                         event.GetString());
        // Set even when no wait runs yet, so a later WaitForStartPage returns at once.
        webViewLoaded_ = true;
        if (webViewWait_)
            webViewWait_->ScheduleExit();
    };
    webView_->Bind(wxEVT_WEBVIEW_LOADED, loaded);
    webView_->Bind(wxEVT_WEBVIEW_ERROR, loaded);
}

void DownloadWindowView::WaitForStartPage(DownloadWindowRecordQueue& records)
{
    // Nothing to wait for when there is no page or it has already loaded or failed.
    if (!webView_ || webViewLoaded_)
        return;
    wxGUIEventLoop loop;
    wxTimer limit;
    limit.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(); });
    limit.StartOnce(kWebViewWaitMs);
    // Points at a loop on this stack frame. It is cleared after Run returns, so the handler never
    // reaches the loop once it is gone.
    webViewWait_ = &loop;
    // Holds the record queue in its nested mode only as long as this loop runs.
    const DownloadWindowRecordQueue::Scope nested(records);
    loop.Run();
    webViewWait_ = nullptr;
}

void DownloadWindowView::ShowProgress(const Status& record)
{
    const int32_t code = record.GetCode();
    // During extraction the record's message names the entry. Otherwise the label shows the file
    // name taken from the URL.
    const bool extracting = code >= STATUS_UNCOMPRESS_START && code <= STATUS_UNCOMPRESS_COMPLETE;
    if (fileLabel_)
        fileLabel_->SetText(extracting ? record.GetMessage() : ResumerInfo::FileNameOfUrl(record.GetUrl()));
    if (gauge_) {
        // The last argument is true while nothing has been downloaded yet, so the template can
        // show a starting text.
        const wxString text = DownloadWindowHelper::FormatProgress(progressTemplate_, record.GetTotalSize(),
                                                                   record.GetTotalDone(), record.GetTotalDone() == 0);
        gauge_->SetValueAndText(record.Percent(), text);
    }
    if (remainingLabel_) {
        const uint64_t remaining = record.RemainingMs();
        // A remaining time of 0 empties the label instead of showing a zero estimate.
        remainingLabel_->SetText(remaining ? DownloadWindowHelper::FormatRemaining(remainingTemplate_, remaining)
                                           : wxString());
    }
    taskbar_->SetProgress(record.GetTotalDone(), record.GetTotalSize());
    frame_->Refresh();
}

void DownloadWindowView::ShowRunning()
{
    if (startButton_)
        startButton_->Hide();
    if (resumeButton_)
        resumeButton_->Hide();
    // The pause button is enabled again each time, so a job that runs once more can be held.
    if (pauseButton_) {
        pauseButton_->SetDisabled(false);
        pauseButton_->Show();
    }
}

// Only swaps Pause for Resume; the start button is left as it is.
void DownloadWindowView::ShowPaused()
{
    if (pauseButton_)
        pauseButton_->Hide();
    if (resumeButton_) {
        resumeButton_->SetDisabled(false);
        resumeButton_->Show();
    }
}

void DownloadWindowView::LockFolder()
{
    if (startButton_)
        startButton_->Hide();
    builder_->GreyOutFolderButton(folderButton_);
}

void DownloadWindowView::ShowFolder(const wxString& folder)
{
    if (folderText_)
        folderText_->SetValue(folder);
}

bool DownloadWindowView::ChooseFolder(const Installer* installer, wxString& folder) const
{
    return builder_->ChooseFolder(installer, folder, folderText_);
}

void DownloadWindowView::SetFileText(const wxString& text)
{
    if (fileLabel_)
        fileLabel_->SetText(text);
}

void DownloadWindowView::CloseStartPage()
{
    if (webView_) {
        // Destroying the page first and then clearing the pointer makes WaitForStartPage and
        // HasOwnMenu treat the page as gone.
        webView_->Destroy();
        webView_ = nullptr;
    }
}

bool DownloadWindowView::HasOwnMenu(wxWindow* window) const
{
    // The cast matches any hyperlink control, so links need no pointer of their own.
    return window == webView_ || window == folderText_ || dynamic_cast<wxHyperlinkCtrlBase*>(window);
}
