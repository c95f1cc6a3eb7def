#pragma once

#include <wx/app.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

class BaseInfo;
class Games;
class GameConfig;
class Libraries;
class Logger;
class MultiLang;
class RerunProtector;
class ResumerInfo;
class TerminationSignals;
class wxCloseEvent;
class wxWindow;

// The application object: owns the long-lived services and runs start-up. Any failing
// start-up step ends the program after one message box, with kFailureExitStatus.
class Brisko : public wxApp
{
  public:
    Brisko();
    ~Brisko() override;

    bool OnInit() override;
    // A run that did its work in OnInit (an uninstall) ends with its status without a loop.
    int OnRun() override;
    int OnExit() override;

    Logger* GetLogger() const { return logger_.get(); }
    MultiLang* GetMultiLang() const { return multiLang_.get(); }
    BaseInfo* GetBaseInfo() const { return baseInfo_.get(); }
    GameConfig* GetGameConfig() const { return gameConfig_.get(); }
    ResumerInfo* GetResumerInfo() const { return resumerInfo_.get(); }

    // The fixed text shown when the language document cannot be loaded.
    static const char* const kStartFailureText;
    // Exit status of a run that ended on a failure the player was shown.
    static constexpr int kFailureExitStatus = 1;

    // True when the configuration's patch version is one this program handles.
    static bool IsSupportedVersion(const wxString& version);

  private:
    // Start-up steps a to f; false after the failure was shown.
    bool Initialize();
    // The day log in the work folder, which is set up first when no step has done so yet.
    bool OpenDayLog();
    // The box, with the cause in plain words when a transfer failed, and the log record.
    void ReportStartFailure(int step, const std::exception& error);
    bool CreateDownloadWindow();
    // --uninstall: no window and no configuration, only the record of the install. Sets the
    // run's status; false when it could not start.
    bool Uninstall();
    std::vector<wxString> Arguments() const;
    void IgnoreSessionEnd(wxCloseEvent& event);
    // The application entry that docks tie the window and its taskbar progress to.
    void WriteApplicationEntry();
    void RemoveEntryUnlessResumable();

    // Construction order; the destructor releases them in this same order.
    std::shared_ptr<Libraries> libraries_;
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<RerunProtector> rerunProtector_;
    std::shared_ptr<BaseInfo> baseInfo_;
    std::shared_ptr<MultiLang> multiLang_;
    std::shared_ptr<GameConfig> gameConfig_;
    std::shared_ptr<ResumerInfo> resumerInfo_;
    wxWindow* downloadWindow_ = nullptr; // owned by the toolkit
    wxString languageUrl_;
    // An uninstalled game's work folder that its open day log kept (Windows removes no open
    // file): removed once the log has closed.
    wxString workFolderLeft_;
    const wxString resumeFileName_ = "resumer.xml";

    std::unique_ptr<Games> profile_; // outlives the window that uses it
    int32_t languageIndex_ = 0;
    std::unique_ptr<TerminationSignals> terminationSignals_;
    bool finishedInInit_ = false;
    int status_ = 0;
};

wxDECLARE_APP(Brisko);
