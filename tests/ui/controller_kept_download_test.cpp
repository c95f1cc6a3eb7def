// What a kept download leaves for the next run goes with it: the continue shortcut is gone once
// the record is (installed, discarded), and a kept download whose folder cannot be reached says
// so and lets the player move it or discard it.
#include "tests/ui/DownloadWindowFixture.h"

#include <wx/dirdlg.h>

using namespace testsupport;
namespace fs = std::filesystem;
using namespace downloadwindowtest;

namespace {

// Cancels every folder dialog, counting them; message boxes are left to the fixture's answerer.
class FolderDialogCanceller : public wxModalDialogHook
{
  public:
    FolderDialogCanceller() { Register(); }
    ~FolderDialogCanceller() override { Unregister(); }
    int shown = 0;

  protected:
    int Enter(wxDialog* dialog) override
    {
        if (!dynamic_cast<wxDirDialog*>(dialog))
            return wxID_NONE;
        ++shown;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class KeptDownloadTest : public DownloadWindowTest
{
  protected:
    std::string Shortcut() const { return temp_.File("home/Desktop/Continue Test.desktop"); }

    // A download stopped part-way with its files kept, in `folder`; the next run's record loaded.
    void KeepPartOfTheDownload(const std::string& folder)
    {
        OpenWindow();
        window_->SetInstallFolder(folder);
        SlowDownBigFile();
        window_->StartDownload();
        ASSERT_TRUE(PumpUntil(
            [&] { return fs::exists(folder + "/data.bin") && fs::file_size(folder + "/data.bin") > 0; },
            kJobTimeoutMs));
        boxes_.Queue(wxID_YES);
        window_->Stop(false);
        ASSERT_TRUE(WaitForEnd());
        ASSERT_TRUE(fs::exists(Shortcut()));
        ASSERT_TRUE(fs::exists(ResumePath()));
        server_.ClearFaults("/game/data.bin");
        boxes_.shown.clear();
        resume_ = ResumerInfo::Check(ResumePath(), config_->files);
        ASSERT_TRUE(resume_.valid);
    }
};

TEST_F(KeptDownloadTest, TheContinueShortcutGoesWithTheRecord)
{
    LoadDocuments(false);

    // Resumed to the end: installed, nothing left to continue.
    KeepPartOfTheDownload(InstallFolder());
    OpenWindow();
    window_->ResumeJob();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(exitStatus_, 0);
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_FALSE(fs::exists(Shortcut())) << "a shortcut left would start a fresh download";

    // Resumed, then stopped and discarded.
    ASSERT_TRUE(RemoveInstallFolder(true));
    KeepPartOfTheDownload(InstallFolder());
    OpenWindow();
    window_->ResumeJob();
    boxes_.Queue(wxID_NO);
    window_->Stop(false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_FALSE(fs::exists(Shortcut()));
    EXPECT_FALSE(fs::exists(InstallFolder() + "/data.bin"));
}

// The drive of the kept download is gone (its folder's parent is now a plain file, so the folder
// can neither be reached nor made): the start names the folder in the "cannot write" message.
// Choosing another folder opens the folder dialog, and cancelling it asks again; discarding
// removes the record and the shortcut and ends the run without a failure.
TEST_F(KeptDownloadTest, AnUnreachableFolderSaysSoAndOffersAnotherFolderOrDiscard)
{
    LoadDocuments(false);
    const std::string drive = temp_.File("drive");
    const std::string folder = drive + "/install";
    KeepPartOfTheDownload(folder);
    fs::remove_all(drive);
    WriteFile(drive, "not a folder");

    FolderDialogCanceller folders;
    boxes_.Queue(wxID_YES);
    boxes_.Queue(wxID_NO);
    OpenWindow();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(boxes_.shown.size(), 2u);
    for (const MessageBoxAnswerer::Shown& shown : boxes_.shown) {
        EXPECT_EQ(shown.message, "cannot write folder\n\n" + folder);
        EXPECT_EQ(shown.caption, "Error");
    }
    EXPECT_EQ(folders.shown, 1);
    EXPECT_EQ(exitStatus_, 0);
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_FALSE(fs::exists(Shortcut()));
}

// A failure reported while the stop question is open is not lost with the answer: whatever the
// player answers, the run ends with the failed-install status.
TEST_F(KeptDownloadTest, AFailureUnderTheStopQuestionStillEndsTheRunAsFailed)
{
    LoadDocuments(false);
    for (const int answer : {wxID_YES, wxID_NO}) {
        SCOPED_TRACE(answer == wxID_YES ? "kept" : "discarded");
        fs::remove_all(InstallFolder());
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        SlowDownBigFile();
        window_->StartDownload();
        ASSERT_TRUE(WaitForBigFileStarted());
        boxes_.whileOpen = [this](const MessageBoxAnswerer::Shown&) {
            Status failure(kBigSize, 0, 0, kBigSize, 0, server_.Url("/game/pack.zip"), "g");
            failure.SetCode(STATUS_ERROR);
            failure.SetMessage("E_UNEXPECTED");
            // Handled now, as the box's own loop would handle it.
            wxThreadEvent event(wxEVT_THREAD, ID_UNCOMPRESS_STATUS);
            event.SetPayload(failure);
            window_->GetEventHandler()->ProcessEvent(event);
        };
        boxes_.Queue(answer);
        window_->Stop(false);
        ASSERT_TRUE(WaitForEnd());
        boxes_.whileOpen = nullptr;
        EXPECT_EQ(exitStatus_, DownloadWindow::kFailedInstallExitStatus);
        server_.ClearFaults("/game/data.bin");
    }
}

} // namespace
