#include "download/DownloadWindow.h"

#include "Pindle/log/logger"
#include "app/DeploymentSettings.h"
#include "app/Games.h"
#include "app/Shortcuts.h"
#include "config/GameConfig.h"
#include "config/MultiLang.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/DownloadSettings.h"
#include "download/DownloadThread.h"
#include "download/DownloadWindowJob.h"
#include "download/DownloadWindowQuestions.h"
#include "download/AfterInstallTexts.h"
#include "download/DownloadWindowInstall.h"
#include "download/DownloadWindowRepair.h"
#include "download/DownloadWindowSizing.h"
#include "download/InstallFolder.h"
#include "download/InstallManifest.h"
#include "download/InstallRecorder.h"
#include "download/KeptDownload.h"
#include "download/RefetchedArchives.h"
#include "download/ResumerInfo.h"
#include "download/DownloadWindowSpeed.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "seed/SeedReporter.h"
#include "ui/ColorGage.h"
#include "ui/DownloadWindowHelper.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"
#include "ui/TaskbarGage.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <limits>

namespace {
// Longest wait for the news page before the window is shown anyway.
const long kWebViewWaitMs = 5000;
// While the GUI thread waits for a worker it handles repaints and timers this often.
const unsigned long kWindDownSliceMs = 5;

const char kRefetchNotSavedText[] = "Fail to record the archive fetched again";
}  // namespace

DownloadWindow::DownloadWindow(Games* profile, GameConfig* config, ResumerInfo* resume, const MultiLang* lang,
                               const wxString& resumeFilePath)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      profile_(profile), config_(config), resume_(resume), lang_(lang), resumeFilePath_(resumeFilePath),
      builder_(std::make_shared<DownloadWindowHelper>()), taskbar_(std::make_shared<TaskbarGage>()),
      reporter_(std::make_unique<SeedReporter>(*config, this, DeploymentSettings::CollectorKey(),
                                               DeploymentSettings::CaBundle())),
      speed_(std::make_unique<DownloadWindowSpeed>(lang, DownloadSettings::PathNextTo(resumeFilePath))),
      kept_(std::make_unique<KeptDownload>(resume, config, resumeFilePath, config->window->CtrlText("resumer_name"))),
      recorder_(std::make_unique<InstallRecorder>()), sizing_(std::make_unique<DownloadWindowSizing>()),
      records_(this, [this](int id, const Status& record) { Dispatch(id, record); }),
      questions_(std::make_unique<DownloadWindowQuestions>(lang, records_)),
      job_(std::make_unique<DownloadWindowJob>(this))
{
    installRoot_ = profile_->GetInstallRoot();
}

DownloadWindow::~DownloadWindow()
{
    // Workers hold pointers to the items and to this window; they must be gone first.
    StopWorkers(false);
}

int64_t DownloadWindow::ReadByteCount(const wxString& text)
{
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.length() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int kBase = 10;
    int64_t value = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (kMax - digit) / kBase)
            return negative ? std::numeric_limits<int64_t>::min() : kMax;
        value = value * kBase + digit;
    }
    return negative ? -value : value;
}

wxString DownloadWindow::Substitute(const wxString& text) const
{
    return lang_->Substitute(text, languageIndex_);
}

void DownloadWindow::SetUp(int32_t languageIndex)
{
    languageIndex_ = languageIndex;
    resumedRun_ = resume_->valid;
    reporter_->SetUpReporting();

    neededBytes_ = 0;
    for (const FileEntry& file : config_->files)
        neededBytes_ += static_cast<uint64_t>(ReadByteCount(file.hash));
    uint64_t downloaded = 0;
    if (resume_->valid)
        for (const ResumeFile& file : resume_->files)
            downloaded += file.downloadedSize;

    builder_->SetController(this);
    builder_->SetWindow(config_->window.get());
    frame_ = builder_->CreateFrame();
    questions_->SetParent(frame_);
    builder_->CreateCaption();
    minimiseButton_ = builder_->CreateMinimiseButton();
    closeButton_ = builder_->CreateCloseButton();
    webView_ = builder_->CreateWebView();
    if (webView_) {
        // Bound before anything can yield, so that a page loaded during sizing is not missed.
        const auto loaded = [this](wxWebViewEvent& event) {
            event.Skip();
            const bool failed = event.GetEventType() == wxEVT_WEBVIEW_ERROR;
            // A load replaced by the next one is not the page's outcome.
            if (failed && event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED)
                return;
            Logger::DebugLog(wxString(failed ? "Start page failed : " : "Start page loaded : ") + event.GetURL() +
                             " " + event.GetString());
            webViewLoaded_ = true;
            if (webViewWait_)
                webViewWait_->ScheduleExit();
        };
        webView_->Bind(wxEVT_WEBVIEW_LOADED, loaded);
        webView_->Bind(wxEVT_WEBVIEW_ERROR, loaded);
    }
    fileLabel_ = builder_->CreateFileLabel();
    wxString speedTemplate;
    speedLabel_ = builder_->CreateSpeedLabel(&speedTemplate);
    speed_->SetLabel(speedLabel_, speedTemplate);
    remainingLabel_ = builder_->CreateRemainingLabel(&remainingTemplate_);
    gauge_ = builder_->CreateProgressGauge(neededBytes_, downloaded, &progressTemplate_);
    startButton_ = builder_->CreateStartButton();
    resumeButton_ = builder_->CreateResumeButton();
    pauseButton_ = builder_->CreatePauseButton();

    if (resume_->valid) {
        installFolder_ = resume_->downloadDir;
    } else {
        installFolder_ = installRoot_;
        const wxString displayName = config_->installer->CtrlText("DisplayName");
        if (config_->installer->HasEntries() && !displayName.empty())
            installFolder_ = ResumerInfo::JoinPath(installRoot_, displayName);
    }
    folderText_ = builder_->CreateFolderText(installFolder_);
    folderButton_ = builder_->CreateFolderButton();
    builder_->CreateForumLink();
    builder_->CreateRegisterLink();
    if (resume_->valid) {
        if (startButton_)
            startButton_->Hide();
        builder_->GreyOutFolderButton(folderButton_);
    } else if (resumeButton_) {
        resumeButton_->Hide();
    }

    if (resume_->valid) {
        resume_->SetDownloadDir(installFolder_);
        BuildItems();
    }

    reporter_->SetUpCollectorKey();

    frame_->Bind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnClose, this);
    // Context-menu events of the controls travel up to the frame.
    frame_->Bind(wxEVT_CONTEXT_MENU, &DownloadWindow::OnContextMenu, this);

    for (int id : {ID_DOWNLOAD_STATUS, ID_DOWNLOAD_ENDED, ID_UNCOMPRESS_STATUS, ID_UNCOMPRESS_ENDED})
        Bind(wxEVT_THREAD, &DownloadWindow::OnStatusEvent, this, id);
    for (int id : {ID_DOWNLOAD_COMPLETE, ID_UNCOMPRESS_COMPLETE})
        Bind(wxEVT_THREAD, &DownloadWindow::OnStatusEvent, this, id);
    taskbar_->Attach(frame_);
    if (resume_->valid)
        taskbar_->SetProgress(downloaded, neededBytes_);
}

void DownloadWindow::ShowWindow()
{
    // The news page loads in the GUI thread's loop, so wait for it in a loop of its own that
    // the load event or the time limit ends.
    if (webView_ && !webViewLoaded_) {
        wxGUIEventLoop loop;
        wxTimer limit;
        limit.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(); });
        limit.StartOnce(kWebViewWaitMs);
        webViewWait_ = &loop;
        const DownloadWindowRecordQueue::Scope nested(records_);
        loop.Run();
        webViewWait_ = nullptr;
    }
    frame_->Centre(wxBOTH);
    frame_->Show();
    wxTheApp->SetTopWindow(frame_);
    if (!resume_->valid)
        return;
    // A resume whose folder cannot be reached (a drive not mounted) says so.
    if (InstallFolder(resume_, installFolder_).FreeSpaceFor(0) == InstallFolder::SPACE_UNKNOWN &&
        !MoveUnreachableDownload())
        return;
    if (CheckDiskSpace())
        Start(true);
    else
        CloseFrame();
}

void DownloadWindow::SetInstallFolder(const wxString& folder)
{
    installFolder_ = folder;
    if (folderText_)
        folderText_->SetValue(folder);
}

void DownloadWindow::Minimise()
{
    frame_->Iconize(true);
}

void DownloadWindow::ChooseFolder()
{
    if (sizing_->IsRunning())
        return;
    const DownloadWindowRecordQueue::Scope nested(records_);
    builder_->ChooseFolder(config_->installer.get(), installFolder_, folderText_);
}

void DownloadWindow::StartDownload()
{
    if (sizing_->IsRunning() || !CheckFolder(true))
        return;
    // A fresh download owes nothing to the archives an earlier record fetched again.
    RefetchedArchives(kept_->RefetchListPath()).Remove();
    reporter_->OnDownloadRequested();
    resume_->SetDownloadDir(installFolder_);
    if (!PrepareExistingFiles() || !BuildItems())
        return;
    if (CheckDiskSpace()) {
        Start(false);
        builder_->GreyOutFolderButton(folderButton_);
    } else {
        CloseFrame();
    }
}

bool DownloadWindow::CheckFolder(bool create)
{
    switch (InstallFolder(resume_, installFolder_).Check(create)) {
    case InstallFolder::FOLDER_OK:
        return true;
    case InstallFolder::FOLDER_EMPTY:
        questions_->ShowMessage("S_CANNOT_MKDIR", "Error", wxOK | wxICON_EXCLAMATION);
        if (folderText_)
            folderText_->SetFocus();
        return false;
    case InstallFolder::FOLDER_NOT_MADE:
        questions_->ShowMessage("S_CANNOT_MKDIR", "Error", wxOK | wxICON_EXCLAMATION);
        return false;
    case InstallFolder::FOLDER_NOT_WRITABLE:
        questions_->ShowMessage("S_CANNOT_WRITEDIR", "Error", wxOK | wxICON_EXCLAMATION);
        return false;
    }
    return false;
}

bool DownloadWindow::PrepareExistingFiles()
{
    const InstallFolder folder(resume_, installFolder_);
    std::vector<wxString> existing;
    std::vector<wxString> running;
    folder.FindExisting(existing, running);
    if (existing.empty())
        return true;
    int answer = wxNO;
    if (!config_->installer->HasEntries()) {
        answer = questions_->ShowMessage("S_RESUME", "Resume", wxYES_NO | wxCANCEL | wxICON_INFORMATION);
    } else if (!running.empty()) {
        wxString text = lang_->GetMessageText("check_running") + "\n";
        for (const wxString& path : running)
            text += "\n" + wxFileName(path).GetFullName();
        questions_->ShowBox(text, "Error", wxOK);
        exitStatus_ = kFailedInstallExitStatus;
        Enter(EVENT_END);
        StopWorkers();
        if (endHandler_)
            endHandler_();
        else
            CloseFrame();
        return false;
    }
    if (answer == wxNO) {
        if (InstallFolder::DeleteAll(existing))
            return true;
        questions_->ShowMessage("S_CANNOT_REMOVE", "Error", wxOK | wxICON_ERROR);
        return false;
    }
    if (answer == wxCANCEL)
        return false;
    folder.TakeSizesFromDisk();
    return true;
}

bool DownloadWindow::BuildItems()
{
    // Length queries take long with many files or a far server: they run aside, several at
    // once, while the window's loop keeps turning and a stop can end them.
    std::vector<wxString> urls;
    for (const ResumeFile& file : resume_->files)
        urls.push_back(file.url);
    std::vector<double> sizes;
    bool complete = false;
    {
        const DownloadWindowRecordQueue::Scope nested(records_);
        complete = sizing_->Run(urls, sizes, fileLabel_);
    }
    if (!complete)
        return false;
    neededBytes_ = job_->BuildItems(*resume_, sizes);
    return true;
}

bool DownloadWindow::CheckDiskSpace()
{
    const InstallFolder::Space space = InstallFolder(resume_, installFolder_).FreeSpaceFor(neededBytes_);
    if (space == InstallFolder::SPACE_UNKNOWN)
        return false;
    if (space == InstallFolder::SPACE_SHORT) {
        questions_->ShowMessage("E_DISKFULL", "Error", wxOK | wxICON_ERROR);
        // The window closes after this refusal: the game is not installed.
        exitStatus_ = kFailedInstallExitStatus;
        return false;
    }
    return true;
}

void DownloadWindow::Start(bool deferred)
{
    deferredStart_ = deferred;
    if (deferred)
        return;
    reporter_->ClearStatusKey();
    Enter(EVENT_START);
    job_->StartDownload(profile_, *resume_, resumeFilePath_, DeploymentSettings::ConnectionsPerFile(),
                        speed_->GetLimiter());
    if (startButton_)
        startButton_->Hide();
    if (pauseButton_) {
        pauseButton_->SetDisabled(false);
        pauseButton_->Show();
    }
}

void DownloadWindow::PauseJob()
{
    Enter(EVENT_PAUSE);
    job_->Pause();
    if (pauseButton_)
        pauseButton_->Hide();
    if (resumeButton_) {
        resumeButton_->SetDisabled(false);
        resumeButton_->Show();
    }
}

void DownloadWindow::ResumeJob()
{
    if (deferredStart_) {
        Start(false);
    } else {
        job_->Resume();
        Enter(EVENT_RESUME);
        if (pauseButton_) {
            pauseButton_->SetDisabled(false);
            pauseButton_->Show();
        }
    }
    if (resumeButton_)
        resumeButton_->Hide();
}

void DownloadWindow::Stop(bool forced)
{
    if (windingDown_ || state_ == STATE_EXITING)
        return;
    // The sizing and a check end at once; the stop itself follows once their loop has ended.
    sizing_->Stop();
    if (repair_)
        repair_->Stop();
    // The question must not open inside another loop (the speed menu); it comes after it.
    if (IsInNestedLoop()) {
        if (!IsAsking())
            records_.Post([this, forced] { Stop(forced); });
        return;
    }
    if (state_ == STATE_IDLE || state_ == STATE_VERIFYING) {
        CloseFrame();
        return;
    }
    // Whatever runs is held while the player decides, so the job cannot end under the question.
    const bool pausedHere = HasJob(state_) && state_ != STATE_PAUSED;
    if (pausedHere)
        job_->Pause();
    if (forced) {
        Enter(EVENT_FAIL);
    } else {
        const int answer =
            questions_->ShowMessage("S_ARE_YOU_SURE_MESSAGE", "Stop", wxYES_NO | wxCANCEL | wxICON_EXCLAMATION);
        // What the workers reported meanwhile follows from the window's own loop.
        if (answer == wxCANCEL) {
            if (pausedHere)
                job_->Resume();
            return;
        }
        if (records_.Holds(ID_UNCOMPRESS_COMPLETE)) {
            // The answer came after the last file was unpacked: finish the install instead.
            Logger::WarnLog("Stop answered after the extraction ended; the install completes");
            return;
        }
        Enter(answer == wxYES ? EVENT_STOP_KEEP : EVENT_STOP_DISCARD);
    }
    DropWaitingRecords();
    CloseFrame();
}

void DownloadWindow::CloseFrame()
{
    const bool outer = selfClose_;
    selfClose_ = true;
    frame_->Close();
    selfClose_ = outer;
}

void DownloadWindow::OnClose(wxCloseEvent& event)
{
    if ((windingDown_ || IsAsking()) && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (!selfClose_ && state_ != STATE_EXITING) {
        // The window manager's close (Alt+F4, a dock, the task bar) is the close button.
        if (event.CanVeto()) {
            event.Veto();
            records_.Post([this] { Stop(false); });
            return;
        }
        // A close that cannot be refused (the session ends): keep what was downloaded.
        Enter(EVENT_FAIL);
    }
    // A stopped or failed job leaves no progress on the dock.
    if (state_ == STATE_STOP_KEEP || state_ == STATE_STOP_DISCARD || state_ == STATE_STOP_FORCED)
        taskbar_->ClearProgress();
    switch (state_) {
    case STATE_IDLE:
        if (webView_) {
            webView_->Destroy();
            webView_ = nullptr;
        }
        StopWorkers();
        End(event);
        break;
    case STATE_DOWNLOADING:
    case STATE_PAUSED:
    case STATE_RESUMED:
    case STATE_EXTRACTING:
        event.Veto();
        records_.Post([this] { Stop(false); });
        break;
    case STATE_STOP_KEEP:
        // What a rerun needs is on disk before anything waits for a worker or the collector.
        RecordDownload();
        StopWorkers();
        SaveResumeRecord();
        kept_->MatchRecordToDisk();
        questions_->ShowMessage("S_ARE_YOU_SURE_MESSAGE_YES", "Shortcut Created", wxOK | wxICON_INFORMATION);
        End(event);
        break;
    case STATE_STOP_DISCARD:
        StopWorkers();
        kept_->Remove();
        kept_->DeleteFiles(installFolder_);
        End(event);
        break;
    case STATE_STOP_FORCED:
        RecordDownload();
        StopWorkers();
        SaveResumeRecord();
        kept_->MatchRecordToDisk();
        End(event);
        break;
    case STATE_EXITING:
        if (endHandler_) {
            endHandler_();
        } else {
            // The main loop ends with the run's status. Before it runs (a refusal while the
            // window is being shown) the status waits for it, and the windows' deletion ends it
            // should nothing be left to tell it.
            const int status = exitStatus_;
            frame_->Destroy();
            Destroy();
            if (wxEventLoopBase* loop = wxTheApp->GetMainLoop()) {
                wxTheApp->SetExitOnFrameDelete(false);
                loop->ScheduleExit(status);
            } else {
                wxTheApp->CallAfter([status] {
                    if (wxEventLoopBase* loop = wxTheApp->GetMainLoop())
                        loop->ScheduleExit(status);
                });
            }
        }
        break;
    default:
        StopWorkers();
        kept_->Remove();
        End(event);
        break;
    }
}

void DownloadWindow::End(wxCloseEvent& event)
{
    Enter(EVENT_END);
    CloseFrame();
    if (event.CanVeto())
        event.Veto();
}

void DownloadWindow::KeepAlive()
{
    // The loop waits for the next event (repaints, timers) for at most one slice and handles it;
    // the windows are disabled meanwhile, and worker records and close requests are set aside
    // while the workers wind down.
    Threader::DispatchFor(kWindDownSliceMs);
}

void DownloadWindow::StopWorkers(bool keepAlive)
{
    if (windingDown_)
        return;
    windingDown_ = true;
    std::function<void()> wait;
    std::unique_ptr<wxWindowDisabler> noInput;
    // Records that come during the wind-down wait like those under any other nested loop.
    const DownloadWindowRecordQueue::Scope nested(records_);
    if (keepAlive) {
        wait = [this] { KeepAlive(); };
        noInput = std::make_unique<wxWindowDisabler>();
    }
    reporter_->PushStop();
    // Everything winds down side by side; the reports' bound is the longest wait.
    job_->RequestStop();
    reporter_->StopThreads(wait);
    job_->WaitForStop(wait);
    windingDown_ = false;
}

void DownloadWindow::SaveResumeRecord()
{
    job_->WithItemsLocked([this] { kept_->TakeCounters(job_->Items()); });
    kept_->SaveRecord();
}

void DownloadWindow::RecordDownload()
{
    SaveResumeRecord();
    wxString arguments;
    for (int i = 1; i < wxTheApp->argc; ++i)
        arguments += wxTheApp->argv[i] + " ";
    kept_->MakeContinueShortcut(arguments);
}

bool DownloadWindow::MoveUnreachableDownload()
{
    for (;;) {
        if (!questions_->AskOtherFolder(installFolder_)) {
            kept_->Remove();
            CloseFrame();
            return false;
        }
        wxString folder = installFolder_;
        {
            const DownloadWindowRecordQueue::Scope nested(records_);
            if (!builder_->ChooseFolder(config_->installer.get(), folder, folderText_))
                continue;
        }
        if (InstallFolder(resume_, folder).Check(true) != InstallFolder::FOLDER_OK)
            continue;
        installFolder_ = folder;
        // What was fetched stayed in the folder that cannot be reached: it starts again here.
        for (ResumeFile& file : resume_->files) {
            file.downloadedSize = 0;
            file.segments.clear();
        }
        resume_->SetDownloadDir(installFolder_);
        // A stop during the sizing closes the window after it.
        return BuildItems();
    }
}

void DownloadWindow::ForceClose()
{
    if (!frame_ || windingDown_ || state_ == STATE_EXITING)
        return;
    // With a box open its caller still runs under it: the close follows the answer.
    if (IsInNestedLoop()) {
        records_.Post([this] { ForceClose(); });
        return;
    }
    frame_->Close(true);
}

void DownloadWindow::OnStatusEvent(wxThreadEvent& event)
{
    const Status record = event.GetPayload<Status>();
    NoteFailure(event.GetId(), record);
    records_.Offer(event.GetId(), record);
}

void DownloadWindow::NoteFailure(int id, const Status& record)
{
    // Noted as it arrives: a failure that waited under the stop question still means the game
    // is not installed, whatever the answer.
    if ((id == ID_DOWNLOAD_STATUS || id == ID_UNCOMPRESS_STATUS) && record.GetCode() == STATUS_ERROR)
        exitStatus_ = kFailedInstallExitStatus;
}

void DownloadWindow::DropWaitingRecords()
{
    records_.Clear();
}

void DownloadWindow::Dispatch(int id, const Status& record)
{
    if (state_ == STATE_EXITING || windingDown_)
        return;
    if (id == ID_DOWNLOAD_COMPLETE)
        HandleDownloadComplete(record);
    else if (id == ID_UNCOMPRESS_COMPLETE)
        HandleExtractionComplete(record);
    else {
        if (id == ID_UNCOMPRESS_STATUS && record.GetCode() == STATUS_ERROR) {
            // Fetched once more, and no more than once.
            if (record.GetMessage() == UncompressThread::kDamagedKey &&
                !RefetchedArchives(kept_->RefetchListPath()).Add(record.GetUrl()))
                Logger::WarnLog(kRefetchNotSavedText);
        }
        HandleStatus(record);
    }
}

void DownloadWindow::HandleStatus(const Status& record)
{
    const int32_t code = record.GetCode();
    const bool extracting = code >= STATUS_UNCOMPRESS_START && code <= STATUS_UNCOMPRESS_COMPLETE;
    if (fileLabel_)
        fileLabel_->SetText(extracting ? record.GetMessage() : ResumerInfo::FileNameOfUrl(record.GetUrl()));
    if (extracting)
        speed_->ClearRate();
    if (gauge_) {
        const wxString text = DownloadWindowHelper::FormatProgress(progressTemplate_, record.GetTotalSize(),
                                                                   record.GetTotalDone(), record.GetTotalDone() == 0);
        gauge_->SetValueAndText(record.Percent(), text);
    }
    if (remainingLabel_) {
        const uint64_t remaining = record.RemainingMs();
        remainingLabel_->SetText(remaining ? DownloadWindowHelper::FormatRemaining(remainingTemplate_, remaining)
                                           : wxString());
    }
    taskbar_->SetProgress(record.GetTotalDone(), record.GetTotalSize());
    frame_->Refresh();

    if (code == STATUS_PROGRESS && record.GetMessage().empty())
        speed_->ShowRate(record.GetSpeed());
    if (code == STATUS_ERROR) {
        reporter_->OnStatus(record);
        const wxString& key = record.GetMessage();
        const wxString text = questions_->ErrorText(key);
        const bool keep = questions_->ShowError(text, resumedRun_);
        Logger::ErrorLog(text);
        if (keep || IsAsking() || windingDown_ || state_ == STATE_EXITING) {
            Stop(true);
            return;
        }
        Enter(EVENT_STOP_DISCARD);
        DropWaitingRecords();
        CloseFrame();
        return;
    }
    reporter_->OnStatus(record);
}

void DownloadWindow::HandleDownloadComplete(const Status& record)
{
    reporter_->OnDownloadComplete();
    HandleStatus(record);
    taskbar_->ClearProgress();
    Enter(EVENT_DOWNLOADED);
    // A repair extracts only the wrong entries of the archives fetched again.
    const std::vector<wxString> archives =
        repair_ ? repair_->Archives() : config_->UncompressTargets(resume_->downloadDir);
    if (archives.empty()) {
        FinishInstall();
        return;
    }
    recorder_->NoteArchives(*resume_, archives);
    job_->StartExtraction(archives, lang_->GetMessageText("S_UNCOMPRESSING"),
                          RefetchedArchives(kept_->RefetchListPath()).Load(), recorder_->Entries(),
                          repair_ ? repair_->Entries() : std::vector<wxString>());
    Enter(EVENT_EXTRACTION_STARTED);
}

void DownloadWindow::HandleExtractionComplete(const Status& record)
{
    HandleStatus(record);
    taskbar_->ClearProgress();
    Enter(EVENT_EXTRACTED);
    FinishInstall();
}

void DownloadWindow::Repair()
{
    repair_ = std::make_unique<DownloadWindowRepair>(config_, resume_, InstallManifest::PathNextTo(resumeFilePath_));
    const AfterInstallTexts texts(lang_);
    if (!repair_->Load(installFolder_)) {
        questions_->ShowBox(texts.Get("S_VERIFY_UNKNOWN"), "Error", wxOK | wxICON_ERROR);
        exitStatus_ = kFailedInstallExitStatus;
        CloseFrame();
        return;
    }
    Enter(EVENT_VERIFY);
    SetInstallFolder(repair_->Folder());
    if (startButton_)
        startButton_->Hide();
    builder_->GreyOutFolderButton(folderButton_);
    bool verified = false;
    {
        const DownloadWindowRecordQueue::Scope nested(records_);
        verified = repair_->Verify(gauge_, progressTemplate_, fileLabel_, texts.Get("S_VERIFYING"));
    }
    // A stop ended the check: the stop that waited for it closes the window.
    if (!verified)
        return;
    if (!repair_->PrepareRefetch()) {
        FinishRepair();
        return;
    }
    if (!BuildItems())
        return;
    if (CheckDiskSpace())
        Start(false);
    else
        CloseFrame();
}

void DownloadWindow::FinishRepair()
{
    const wxString text = repair_->Summary(lang_);
    if (fileLabel_)
        fileLabel_->SetText(text);
    Logger::WarnLog(text);
    questions_->ShowBox(text, "Verify", wxOK | wxICON_INFORMATION);
    CloseFrame();
}

void DownloadWindow::FinishInstall()
{
    if (repair_) {
        FinishRepair();
        return;
    }
    DownloadWindowInstall(profile_, config_)
        .Complete(installFolder_, resume_->downloadDir, recorder_->Build(*resume_, installFolder_),
                  InstallManifest::PathNextTo(resumeFilePath_));
    CloseFrame();
}

void DownloadWindow::OnContextMenu(wxContextMenuEvent& event)
{
    // The news page, the folder field and the links keep menus of their own.
    for (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject()); window && window != frame_;
         window = window->GetParent()) {
        if (window == webView_ || window == folderText_ || dynamic_cast<wxHyperlinkCtrlBase*>(window)) {
            event.Skip();
            return;
        }
    }
    if (IsInNestedLoop() || windingDown_ || state_ == STATE_EXITING)
        return;
    // Keyboard requests come without a position: the menu opens at the pointer.
    const wxPoint at = event.GetPosition() == wxDefaultPosition ? wxDefaultPosition
                                                                : frame_->ScreenToClient(event.GetPosition());
    // The menu runs a loop of its own; what the workers report meanwhile waits for its end.
    const DownloadWindowRecordQueue::Scope nested(records_);
    speed_->RunMenu(frame_, at);
}

void DownloadWindow::ChooseSpeedLimit(uint64_t bytesPerSecond)
{
    speed_->ChooseLimit(bytesPerSecond);
}

const std::shared_ptr<SpeedLimiter>& DownloadWindow::GetSpeedLimiter() const
{
    return speed_->GetLimiter();
}

const std::vector<DownloadItem*>& DownloadWindow::GetItems() const
{
    return job_->Items();
}

bool DownloadWindow::IsAsking() const
{
    return questions_->IsAsking();
}
