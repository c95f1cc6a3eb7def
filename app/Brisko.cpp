#include "app/Brisko.h"

#include "Pindle/log/logger"
#include "app/ApplicationEntry.h"
#include "app/BaseInfo.h"
#include "app/BriskoMessageBox.h"
#include "app/CommandLine.h"
#include "app/DeploymentSettings.h"
#include "app/GameUninstall.h"
#include "app/Games.h"
#include "app/Libraries.h"
#include "app/RerunProtector.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/AfterInstallTexts.h"
#include "download/DownloadWindow.h"
#include "download/Errors.h"
#include "download/ResumerInfo.h"
#include "download/TransferFailure.h"
#include "platform/ProgramName.h"
#include "platform/TerminationSignals.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>


const char* const Brisko::kStartFailureText =
    "An unknown error occurred during initialization. \r\nPlease restart the downloader.";

namespace {
const char* const kSupportedVersion = "1.0";
const double kSupportedVersionNumber = 1.0;
const char* const kErrorCaption = "Error";
const char* const kNoticeCaption = "Notice";
const char* const kUninstallCaption = "Uninstall";
const char* const kLogDateFormat = "%Y-%m-%d";
const char* const kLogExtension = ".log";
// Between the box's text and the cause of the failure: a paragraph of its own.
const char* const kCauseSeparator = "\n\n";
} // namespace

Brisko::Brisko()
    : libraries_(std::make_shared<Libraries>()), logger_(std::make_shared<Logger>()),
      rerunProtector_(std::make_shared<RerunProtector>()), baseInfo_(std::make_shared<BaseInfo>()),
      multiLang_(std::make_shared<MultiLang>()), gameConfig_(std::make_shared<GameConfig>()),
      resumerInfo_(std::make_shared<ResumerInfo>())
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // Before the toolkit starts: it names the windows after the program name (their class, and
    // the application id on Wayland), which must be the id of the application entry.
    const wxString id = Games::ApplicationId(DeploymentSettings::ProfileCode());
    if (!id.empty())
        ProgramName::Set(id);
}

Brisko::~Brisko()
{
    // Libraries first, so the transfer library is cleaned up before the log closes.
    libraries_.reset();
    logger_.reset();
    if (!workFolderLeft_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(workFolderLeft_.utf8_string()), ignored);
    }
    rerunProtector_.reset();
    baseInfo_.reset();
    multiLang_.reset();
    gameConfig_.reset();
    resumerInfo_.reset();
}

bool Brisko::OnInit()
{
    // Until the day log is open, and when it cannot be opened, records go to standard error:
    // the toolkit's own target would show them to the user as message boxes. Set here: the
    // toolkit's initialisation replaces a target set in the constructor.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    // A log-off or shut-down neither closes the download window nor is vetoed.
    Bind(wxEVT_QUERY_END_SESSION, &Brisko::IgnoreSessionEnd, this);
    Bind(wxEVT_END_SESSION, &Brisko::IgnoreSessionEnd, this);

    profile_ = Games::Create(DeploymentSettings::ProfileCode());
    if (profile_)
        languageUrl_ = profile_->GetLanguageUrl();
    if (CommandLine::ModeOf(Arguments()) == CommandLine::Mode::Uninstall)
        return Uninstall();
    if (!Initialize())
        return false;
    return CreateDownloadWindow();
}

int Brisko::OnRun()
{
    return finishedInInit_ ? status_ : wxApp::OnRun();
}

std::vector<wxString> Brisko::Arguments() const
{
    std::vector<wxString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    return arguments;
}

bool Brisko::Uninstall()
{
    if (!profile_)
        return false;
    try {
        multiLang_->Load(languageUrl_);
        languageIndex_ = multiLang_->GetLanguageIndex();
    } catch (const std::exception&) {
        // The game can be removed without its server: the texts have their English wording.
    }
    const wxString configUrl = profile_->GetConfigUrl();
    const wxString instanceId = BaseInfo::ComputeInstanceId(configUrl);
    if (!rerunProtector_->TakeLock(instanceId)) {
        BriskoMessageBox(multiLang_->GetMessageText("E_RERUN"), kErrorCaption, wxOK | wxICON_INFORMATION);
        return false;
    }
    baseInfo_->Initialize(instanceId, configUrl);
    OpenDayLog();

    const AfterInstallTexts texts(multiLang_.get());
    GameUninstall uninstall(baseInfo_->WorkFolder(), Games::ApplicationId(DeploymentSettings::ProfileCode()));
    const GameUninstall::Outcome outcome =
        uninstall.Run([&texts](const wxString& name, const wxString& folder) {
            return BriskoMessageBox(texts.Get("S_UNINSTALL_ASK", {{"name", name}, {"folder", folder}}),
                                    kUninstallCaption, wxYES_NO | wxICON_QUESTION) == wxYES;
        });
    const AfterInstallTexts::Values values = {{"name", uninstall.Name()}, {"folder", uninstall.Folder()}};
    finishedInInit_ = true;
    switch (outcome) {
    case GameUninstall::Outcome::Removed: {
        if (wxDirExists(baseInfo_->WorkFolder()))
            workFolderLeft_ = baseInfo_->WorkFolder();
        wxString text = texts.Get(uninstall.Left().empty() ? "S_UNINSTALL_DONE" : "S_UNINSTALL_LEFT", values);
        for (const wxString& left : uninstall.Left())
            text += "\n" + left;
        BriskoMessageBox(text, kUninstallCaption, wxOK | wxICON_INFORMATION);
        break;
    }
    case GameUninstall::Outcome::Declined:
        break;
    case GameUninstall::Outcome::Refused:
        BriskoMessageBox(texts.Get("S_UNINSTALL_REFUSED", values), kErrorCaption, wxOK | wxICON_ERROR);
        status_ = kFailureExitStatus;
        break;
    case GameUninstall::Outcome::NoRecord:
        BriskoMessageBox(texts.Get("S_UNINSTALL_UNKNOWN", values), kErrorCaption, wxOK | wxICON_ERROR);
        status_ = kFailureExitStatus;
        break;
    }
    return true;
}

int Brisko::OnExit()
{
    RemoveEntryUnlessResumable();
    try {
        wxApp::OnExit();
    } catch (...) {
    }
    return 0;
}

void Brisko::IgnoreSessionEnd(wxCloseEvent&) {}

void Brisko::WriteApplicationEntry()
{
    std::vector<wxString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    const wxString name = multiLang_->Substitute(gameConfig_->window->title, languageIndex_);
    ApplicationEntry(Games::ApplicationId(DeploymentSettings::ProfileCode())).Write(name, arguments);
}

void Brisko::RemoveEntryUnlessResumable()
{
    // The entry stays as long as the download can be continued, like the resume shortcut.
    if (baseInfo_ && !baseInfo_->WorkFolder().empty() &&
        wxFileExists(baseInfo_->WorkFolder() + resumeFileName_))
        return;
    ApplicationEntry(Games::ApplicationId(DeploymentSettings::ProfileCode())).Remove();
}

bool Brisko::IsSupportedVersion(const wxString& version)
{
    if (version.empty() || version.IsSameAs(kSupportedVersion, false))
        return true;
    double number = 0;
    // The C locale, so "1,5" is not a number anywhere and "1.5" is one everywhere.
    if (!version.ToCDouble(&number))
        return true;
    return !(number > kSupportedVersionNumber);
}

bool Brisko::Initialize()
{
    int step = 0;
    try {
        // a: language document
        if (!profile_)
            throw std::runtime_error("No game profile for the compiled-in code");
        multiLang_->Load(languageUrl_);
        languageIndex_ = multiLang_->GetLanguageIndex();
        ++step;

        // b: single instance, work folder
        const wxString configUrl = profile_->GetConfigUrl();
        const wxString instanceId = BaseInfo::ComputeInstanceId(configUrl);
        if (!rerunProtector_->TakeLock(instanceId)) {
            BriskoMessageBox(multiLang_->GetMessageText("E_RERUN"), kErrorCaption, wxOK | wxICON_INFORMATION);
            throw app_close_error();
        }
        baseInfo_->Initialize(instanceId, configUrl);
        ++step;

        // c: day log; a log that cannot be opened is not a reason to stop
        OpenDayLog();
        ++step;

        // d: game configuration
        GameConfigLoader loader(baseInfo_->ConfigUrl(), *gameConfig_, *multiLang_);
        loader.Load(languageIndex_);
        loader.LoadThrowInterval();
        ++step;

        // e: configuration version
        if (!IsSupportedVersion(gameConfig_->patch.version)) {
            const wxString text = multiLang_->GetMessageText("E_DOWNLOAD");
            BriskoMessageBox(text, kNoticeCaption, wxOK | wxICON_INFORMATION);
            Logger::ErrorLog(text);
            return false;
        }
        ++step;

        // f: resume record
        resumerInfo_ = std::make_shared<ResumerInfo>(
            ResumerInfo::Check(baseInfo_->WorkFolder() + resumeFileName_, gameConfig_->files));
    } catch (const app_close_error&) {
        return false;
    } catch (const std::exception& error) {
        // Not only runtime errors: no failure may escape start-up without its message.
        ReportStartFailure(step, error);
        return false;
    }
    return true;
}

bool Brisko::OpenDayLog()
{
    // A failure before the work folder is known still goes to the log of this build's folder.
    if (baseInfo_->WorkFolder().empty()) {
        if (!profile_)
            return false;
        const wxString configUrl = profile_->GetConfigUrl();
        baseInfo_->Initialize(BaseInfo::ComputeInstanceId(configUrl), configUrl);
    }
    return logger_->Open(baseInfo_->WorkFolder() + wxDateTime::Now().Format(kLogDateFormat) + kLogExtension);
}

void Brisko::ReportStartFailure(int step, const std::exception& error)
{
    // Without the language document there is only the fixed English text.
    const wxString text = step == 0 ? wxString(kStartFailureText) : multiLang_->GetMessageText("E_INIT");
    wxString detail = wxString::FromUTF8(error.what());
    wxString cause;
    if (const auto* failure = dynamic_cast<const TransferFailure*>(&error)) {
        if (failure->Reason() != error.what())
            detail += " : " + wxString::FromUTF8(failure->Reason());
        cause = wxString::FromUTF8(failure->PlainCause());
    }
    BriskoMessageBox(cause.empty() ? text : text + kCauseSeparator + cause, kErrorCaption, wxOK | wxICON_ERROR);
    if (!logger_->IsOpen())
        OpenDayLog();
    // The log keeps one line of the fixed text: it carries a line break for the box.
    const wxString record = step == 0 ? wxString(kStartFailureText).BeforeFirst('\r').Trim() : text;
    Logger::ErrorLog(record + "\n detail(" + wxString::Format("%d", step) + ") : " + detail);
}

bool Brisko::CreateDownloadWindow()
{
    DownloadWindow* window = nullptr;
    WriteApplicationEntry();
    try {
        window = new DownloadWindow(profile_.get(), gameConfig_.get(), resumerInfo_.get(), multiLang_.get(),
                                    baseInfo_->WorkFolder() + resumeFileName_);
        downloadWindow_ = window;
        window->SetUp(languageIndex_);
        window->ShowWindow();
        if (CommandLine::ModeOf(Arguments()) == CommandLine::Mode::Repair && !resumerInfo_->valid)
            window->Repair();
        // A log-out or shut-down keeps the download like a stop after a failure. Not before the
        // window is shown: until then there is nothing to keep, and its wait for the news page
        // must not see the window close under it.
        wxWeakRef<DownloadWindow> target(window);
        terminationSignals_ = std::make_unique<TerminationSignals>([target] {
            if (target)
                target->ForceClose();
        });
    } catch (const std::runtime_error& error) {
        const wxString text = multiLang_->GetMessageText("E_UNEXPECTED");
        BriskoMessageBox(text, kErrorCaption, wxOK | wxICON_ERROR);
        Logger::ErrorLog(text + "\n detail : " + wxString::FromUTF8(error.what()));
        if (window)
            window->Destroy();
        downloadWindow_ = nullptr;
        RemoveEntryUnlessResumable();
        return false;
    } catch (...) {
        // Absorbed; but without a window nothing could ever end the program.
        return downloadWindow_ != nullptr;
    }
    return true;
}
