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
#include "download/DownloadWindowFolder.h"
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
#include "download/DownloadWindowView.h"
#include "download/DownloadWindowWindDown.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "seed/SeedReporter.h"
#include "ui/RegularWindow.h"
#include "ui/TaskbarGage.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <limits>

namespace {
const char kRefetchNotSavedText[] = "Fail to record the archive fetched again";

// The program's own arguments, for the shortcut that continues a kept download.
wxString ProgramArguments()
{
    wxString arguments;
    for (int i = 1; i < wxTheApp->argc; ++i)
        arguments += wxTheApp->argv[i] + " ";
    return arguments;
}
}  // namespace

DownloadWindow::DownloadWindow(Games* profile, GameConfig* config, ResumerInfo* resume, const MultiLang* lang,
                               const wxString& resumeFilePath)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      profile_(profile), config_(config), resume_(resume), lang_(lang), resumeFilePath_(resumeFilePath),
      reporter_(std::make_unique<SeedReporter>(*config, this, DeploymentSettings::CollectorKey(),
                                               DeploymentSettings::CaBundle())),
      speed_(std::make_unique<DownloadWindowSpeed>(lang, DownloadSettings::PathNextTo(resumeFilePath))),
      kept_(std::make_unique<KeptDownload>(resume, config, resumeFilePath, config->window->CtrlText("resumer_name"))),
      recorder_(std::make_unique<InstallRecorder>()), view_(std::make_unique<DownloadWindowView>()),
      sizing_(std::make_unique<DownloadWindowSizing>()),
      records_(this, [this](int id, const Status& record) { Dispatch(id, record); }),
      questions_(std::make_unique<DownloadWindowQuestions>(lang, records_)),
      folder_(std::make_unique<DownloadWindowFolder>(resume, config, lang, *questions_, *view_, records_)),
      job_(std::make_unique<DownloadWindowJob>(this)),
      windDown_(std::make_unique<DownloadWindowWindDown>(*job_, *reporter_, *kept_, records_))
{
    installRoot_ = profile_->GetInstallRoot();
}

DownloadWindow::~DownloadWindow()
{
    // Workers hold pointers to the items and to this window; they must be gone first.
    windDown_->StopWorkers(false);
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

    if (resume_->valid) {
        installFolder_ = resume_->downloadDir;
    } else {
        installFolder_ = installRoot_;
        const wxString displayName = config_->installer->CtrlText("DisplayName");
        if (config_->installer->HasEntries() && !displayName.empty())
            installFolder_ = ResumerInfo::JoinPath(installRoot_, displayName);
    }
    view_->Create(this, config_->window.get(), *speed_, neededBytes_, downloaded, installFolder_, resume_->valid);
    questions_->SetParent(view_->Frame());

    if (resume_->valid) {
        resume_->SetDownloadDir(installFolder_);
        BuildItems();
    }

    reporter_->SetUpCollectorKey();

    view_->Frame()->Bind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnClose, this);
    // Context-menu events of the controls travel up to the frame.
    view_->Frame()->Bind(wxEVT_CONTEXT_MENU, &DownloadWindow::OnContextMenu, this);

    for (int id : {ID_DOWNLOAD_STATUS, ID_DOWNLOAD_ENDED, ID_UNCOMPRESS_STATUS, ID_UNCOMPRESS_ENDED})
        Bind(wxEVT_THREAD, &DownloadWindow::OnStatusEvent, this, id);
    for (int id : {ID_DOWNLOAD_COMPLETE, ID_UNCOMPRESS_COMPLETE})
        Bind(wxEVT_THREAD, &DownloadWindow::OnStatusEvent, this, id);
}

void DownloadWindow::ShowWindow()
{
    view_->WaitForStartPage(records_);
    RegularWindow* frame = view_->Frame();
    frame->Centre(wxBOTH);
    frame->Show();
    wxTheApp->SetTopWindow(frame);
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
    view_->ShowFolder(folder);
}

void DownloadWindow::Minimise()
{
    view_->Frame()->Iconize(true);
}

void DownloadWindow::ChooseFolder()
{
    if (sizing_->IsRunning())
        return;
    const DownloadWindowRecordQueue::Scope nested(records_);
    view_->ChooseFolder(config_->installer.get(), installFolder_);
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
        view_->LockFolder();
    } else {
        CloseFrame();
    }
}

bool DownloadWindow::CheckFolder(bool create)
{
    return folder_->Check(installFolder_, create);
}

bool DownloadWindow::PrepareExistingFiles()
{
    switch (folder_->PrepareExisting(installFolder_)) {
    case DownloadWindowFolder::EXISTING_READY:
        return true;
    case DownloadWindowFolder::EXISTING_CANCELLED:
        return false;
    case DownloadWindowFolder::EXISTING_GAME_RUNNING:
        break;
    }
    exitStatus_ = kFailedInstallExitStatus;
    Enter(EVENT_END);
    windDown_->StopWorkers();
    if (endHandler_)
        endHandler_();
    else
        CloseFrame();
    return false;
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
        complete = sizing_->Run(urls, sizes, view_->FileLabel());
    }
    if (!complete)
        return false;
    neededBytes_ = job_->BuildItems(*resume_, sizes);
    return true;
}

bool DownloadWindow::CheckDiskSpace()
{
    const InstallFolder::Space space = folder_->CheckRoom(installFolder_, neededBytes_);
    // The window closes after this refusal: the game is not installed.
    if (space == InstallFolder::SPACE_SHORT)
        exitStatus_ = kFailedInstallExitStatus;
    return space == InstallFolder::SPACE_ENOUGH;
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
    view_->ShowRunning();
}

void DownloadWindow::PauseJob()
{
    Enter(EVENT_PAUSE);
    job_->Pause();
    view_->ShowPaused();
}

void DownloadWindow::ResumeJob()
{
    if (deferredStart_) {
        Start(false);
    } else {
        job_->Resume();
        Enter(EVENT_RESUME);
        view_->ShowRunning();
    }
}

void DownloadWindow::Stop(bool forced)
{
    if (windDown_->IsRunning() || state_ == STATE_EXITING)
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
    view_->Frame()->Close();
    selfClose_ = outer;
}

void DownloadWindow::OnClose(wxCloseEvent& event)
{
    if ((windDown_->IsRunning() || IsAsking()) && event.CanVeto()) {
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
        view_->Taskbar().ClearProgress();
    switch (state_) {
    case STATE_IDLE:
        view_->CloseStartPage();
        windDown_->StopWorkers();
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
        windDown_->Keep(ProgramArguments());
        questions_->ShowMessage("S_ARE_YOU_SURE_MESSAGE_YES", "Shortcut Created", wxOK | wxICON_INFORMATION);
        End(event);
        break;
    case STATE_STOP_DISCARD:
        windDown_->Discard(installFolder_);
        End(event);
        break;
    case STATE_STOP_FORCED:
        windDown_->Keep(ProgramArguments());
        End(event);
        break;
    case STATE_EXITING:
        EndProgram();
        break;
    default:
        windDown_->Forget();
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

void DownloadWindow::EndProgram()
{
    if (endHandler_) {
        endHandler_();
        return;
    }
    // The main loop ends with the run's status. Before it runs (a refusal while the window is
    // being shown) the status waits for it, and the windows' deletion ends it should nothing be
    // left to tell it.
    const int status = exitStatus_;
    view_->Frame()->Destroy();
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

bool DownloadWindow::MoveUnreachableDownload()
{
    if (!folder_->ChooseInstead(installFolder_)) {
        kept_->Remove();
        CloseFrame();
        return false;
    }
    // What was fetched stayed in the folder that cannot be reached: it starts again here.
    for (ResumeFile& file : resume_->files) {
        file.downloadedSize = 0;
        file.segments.clear();
    }
    resume_->SetDownloadDir(installFolder_);
    // A stop during the sizing closes the window after it.
    return BuildItems();
}

void DownloadWindow::ForceClose()
{
    if (!view_->Frame() || windDown_->IsRunning() || state_ == STATE_EXITING)
        return;
    // With a box open its caller still runs under it: the close follows the answer.
    if (IsInNestedLoop()) {
        records_.Post([this] { ForceClose(); });
        return;
    }
    view_->Frame()->Close(true);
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
    if (state_ == STATE_EXITING || windDown_->IsRunning())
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
    view_->ShowProgress(record);
    if (code >= STATUS_UNCOMPRESS_START && code <= STATUS_UNCOMPRESS_COMPLETE)
        speed_->ClearRate();

    if (code == STATUS_PROGRESS && record.GetMessage().empty())
        speed_->ShowRate(record.GetSpeed());
    if (code == STATUS_ERROR) {
        reporter_->OnStatus(record);
        const wxString& key = record.GetMessage();
        const wxString text = questions_->ErrorText(key);
        const bool keep = questions_->ShowError(text, resumedRun_);
        Logger::ErrorLog(text);
        if (keep || IsAsking() || windDown_->IsRunning() || state_ == STATE_EXITING) {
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
    view_->Taskbar().ClearProgress();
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
    view_->Taskbar().ClearProgress();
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
    view_->LockFolder();
    bool verified = false;
    {
        const DownloadWindowRecordQueue::Scope nested(records_);
        verified = repair_->Verify(view_->Gauge(), view_->ProgressTemplate(), view_->FileLabel(),
                                   texts.Get("S_VERIFYING"));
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
    view_->SetFileText(text);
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
    RegularWindow* frame = view_->Frame();
    for (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject()); window && window != frame;
         window = window->GetParent()) {
        if (view_->HasOwnMenu(window)) {
            event.Skip();
            return;
        }
    }
    if (IsInNestedLoop() || windDown_->IsRunning() || state_ == STATE_EXITING)
        return;
    // Keyboard requests come without a position: the menu opens at the pointer.
    const wxPoint at = event.GetPosition() == wxDefaultPosition ? wxDefaultPosition
                                                                : frame->ScreenToClient(event.GetPosition());
    // The menu runs a loop of its own; what the workers report meanwhile waits for its end.
    const DownloadWindowRecordQueue::Scope nested(records_);
    speed_->RunMenu(frame, at);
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

bool DownloadWindow::IsWindingDown() const
{
    return windDown_->IsRunning();
}
