#pragma once
// The download controller's test fixture: a game of three files on the loopback test server,
// the documents, a fake profile, and message boxes answered through the modal-dialog hook.
#include "app/Games.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/DownloadItem.h"
#include "download/DownloadSettings.h"
#include "download/DownloadWindow.h"
#include "download/ResumerInfo.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "tests/support/FakeCollector.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StubbornServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"
#include "ui/ImageButton.h"
#include "ui/RegularWindow.h"
#include <chrono>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace downloadwindowtest {

using namespace testsupport;
namespace fs = std::filesystem;

inline const int kJobTimeoutMs = 60000;
inline const uint64_t kBigSize = 3 * 1024 * 1024;
inline const uint64_t kSmallSize = 64 * 1024;

// Answers every message box with the next queued answer (OK when none is queued) and records it.
class MessageBoxAnswerer : public wxModalDialogHook
{
  public:
    struct Shown
    {
        std::string message;
        std::string caption;
    };
    MessageBoxAnswerer() { Register(); }
    ~MessageBoxAnswerer() override { Unregister(); }

    void Queue(int answer) { answers_.push_back(answer); }
    std::vector<Shown> shown;
    // Runs while a box is open, before it is answered: the player is still reading it.
    std::function<void(const Shown&)> whileOpen;

    bool Saw(const std::string& message) const
    {
        for (const Shown& s : shown)
            if (s.message.find(message) != std::string::npos)
                return true;
        return false;
    }

  protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;
        shown.push_back({box->GetMessage().utf8_string(), box->GetTitle().utf8_string()});
        if (whileOpen)
            whileOpen(shown.back());
        if (answers_.empty())
            return wxID_OK;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    void Exit(wxDialog*) override {}

  private:
    std::deque<int> answers_;
};

class FakeProfile : public Games
{
  public:
    FakeProfile(std::string configUrl, std::string installRoot)
        : configUrl_(std::move(configUrl)), installRoot_(std::move(installRoot))
    {
    }
    wxString GetConfigUrl() const override { return configUrl_; }
    wxString GetInstallRoot() const override { return installRoot_; }
    wxString GetLanguageUrl() const override { return wxString(); }
    void MakeShortcuts(const GameConfig&, const wxString& folder) override
    {
        shortcutsFolder = folder.utf8_string();
    }
    void RegisterInstall(const GameConfig&, const wxString& folder) override
    {
        registeredFolder = folder.utf8_string();
    }

    std::string shortcutsFolder;
    std::string registeredFolder;

  private:
    std::string configUrl_;
    std::string installRoot_;
};

inline const char* const kLanguage = R"(<?xml version="1.0" encoding="UTF-8"?>
<languages><lang code="en">
<msg id="S_RESUME">files exist</msg>
<msg id="S_CANNOT_MKDIR">cannot make folder</msg>
<msg id="S_CANNOT_WRITEDIR">cannot write folder</msg>
<msg id="S_CANNOT_REMOVE">cannot remove</msg>
<msg id="S_ARE_YOU_SURE_MESSAGE">stop?</msg>
<msg id="S_ARE_YOU_SURE_MESSAGE_YES">shortcut made</msg>
<msg id="E_UNEXPECTED">download failed</msg>
<msg id="E_DISKFULL">disk full</msg>
<msg id="E_ARCHIVE_DAMAGED">archive damaged, fetched again next time</msg>
<msg id="S_UNCOMPRESSING">unpacking</msg>
<msg id="check_running">in use</msg>
</lang></languages>)";

// A game of three files served by the test server: a big data file, a zip archive and a script
// that the installation starts.
class DownloadWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        env_.Set("HOME", temp_.File("home"));
        env_.Set("XDG_DATA_HOME", temp_.File("home/.local/share"));
        env_.Set("XDG_CONFIG_HOME", temp_.File("home/.config"));
        fs::create_directories(temp_.File("home/Desktop"));

        bigContent_ = TestServer::GenerateContent(kBigSize, 7);
        server_.AddFile("/game/data.bin", bigContent_);
        {
            ZipWriter zip(temp_.File("src/pack.zip"));
            zip.Add("maps/one.txt", "first map");
            zip.Add("maps/deep/two.txt", "second map");
        }
        server_.AddFile("/game/pack.zip", ReadFile(temp_.File("src/pack.zip")));
        server_.AddFile("/game/setup.sh",
                        "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo installed > marker.txt\n");
        server_.AddFile("/config.xml", "<config/>");
    }

    // Writes the configuration and language documents and loads them as the program would.
    void LoadDocuments(bool withInstaller, const std::string& extraFiles = "",
                       const std::string& reporting = "")
    {
        const std::string base = server_.BaseUrl() + "/game/";
        std::ostringstream config;
        config << "<config><files>"
               << "<file group=\"g\" url=\"" << base << "data.bin\" hash=\"" << kBigSize << "\" id=\"data\"/>"
               << "<file group=\"g\" url=\"" << base << "pack.zip\" hash=\"100\" id=\"pack\"/>"
               << "<file group=\"g\" url=\"" << base << "setup.sh\" hash=\"60\" id=\"setup\"/>" << extraFiles
               << "</files>" << reporting << "<actions><action type=\"uncompress\" target=\"pack.zip\"/>"
               << "<action type=\"execute\" target=\"setup.sh\"/></actions>"
               << "<window title=\"Test\" color=\"#202020\">"
               << "<ctrl id=\"download_file\">file</ctrl><ctrl id=\"progress_text\">#{downloaded} / "
                  "#{total}</ctrl>"
               << "<ctrl id=\"download\">Download</ctrl><ctrl id=\"resume\">Resume</ctrl>"
               << "<ctrl id=\"pause\">Pause</ctrl><ctrl id=\"download_text\"></ctrl>"
               << "<ctrl id=\"download_select\">Folder</ctrl><ctrl id=\"resumer_name\">Continue Test</ctrl>"
               << "</window>";
        if (withInstaller)
            config << "<installer><ctrl id=\"DisplayName\">TestGame</ctrl></installer>";
        else if (!reporting.empty())
            config << "<installer><ctrl id=\"ServiceCode\">T</ctrl><ctrl id=\"CFURL\">" << reportUrl_
                   << "</ctrl><ctrl id=\"UseSeedCollector\">true</ctrl></installer>";
        config << "</config>";
        WriteFile(temp_.File("docs/config.xml"), config.str());
        WriteFile(temp_.File("docs/lang.xml"), kLanguage);
        MultiLang::SetSystemLanguageForTesting("en_US");
        lang_.Load(temp_.File("docs/lang.xml"));
        config_ = std::make_unique<GameConfig>();
        GameConfigLoader(temp_.File("docs/config.xml"), *config_, lang_).Load(0);
        resume_ = ResumerInfo::Check(ResumePath(), config_->files);
    }

    std::string ResumePath() const { return temp_.File("work/resumer.xml"); }
    // The installation's program, started when an install completes with it in the folder, writes
    // there: it is done before the folder goes, or the removal meets its file. False when it never
    // wrote.
    bool RemoveInstallFolder(bool installed)
    {
        const bool started = installed && fs::exists(InstallFolder() + "/setup.sh");
        const bool settled =
            !started || PumpUntil([&] { return fs::exists(InstallFolder() + "/marker.txt"); }, kJobTimeoutMs);
        fs::remove_all(InstallFolder());
        return settled;
    }
    std::string InstallFolder() const { return temp_.File("install"); }

    // A new controller, set up and shown like the application does it.
    DownloadWindow* OpenWindow()
    {
        fs::create_directories(temp_.File("work"));
        ended_ = false;
        window_ = new DownloadWindow(&profile_, config_.get(), &resume_, &lang_, ResumePath());
        window_->SetEndHandler([this] {
            ended_ = true;
            exitStatus_ = window_->GetExitStatus();
            window_->GetVisibleFrame()->Destroy();
            window_->Destroy();
        });
        window_->SetUp(0);
        window_->ShowWindow();
        return window_;
    }

    bool WaitForEnd()
    {
        return PumpUntil([this] { return ended_; }, kJobTimeoutMs);
    }

    bool WaitForState(int32_t state)
    {
        return PumpUntil([&] { return !ended_ && window_->GetState() == state; }, kJobTimeoutMs);
    }

    // Keeps the big file's transfer busy so that the test can act in the middle of a download.
    void SlowDownBigFile()
    {
        FaultSwitches slow;
        slow.stallAfterBytes = 256 * 1024;
        slow.stallDuringMs = 2500;
        server_.SetFaults("/game/data.bin", slow);
    }

    // Ends the big file's stall once the test has acted, so the rest comes at once.
    void ReleaseBigFile() { server_.ReleaseStalls("/game/data.bin"); }

    // Some bytes of the big file are on disk and its transfer is stalled for a while.
    bool WaitForBigFileStarted()
    {
        const std::string path = InstallFolder() + "/data.bin";
        return PumpUntil([&] { return fs::exists(path) && fs::file_size(path) > 0; }, kJobTimeoutMs);
    }

    TempDir temp_;
    ScopedEnv env_;
    TestServer server_;
    std::string bigContent_;
    FakeProfile profile_{server_.Url("/config.xml"), temp_.File("Games")};
    MultiLang lang_;
    std::unique_ptr<GameConfig> config_;
    ResumerInfo resume_;
    MessageBoxAnswerer boxes_;
    DownloadWindow* window_ = nullptr;
    bool ended_ = false;
    int exitStatus_ = -1;
    std::string reportUrl_;
};

} // namespace downloadwindowtest
