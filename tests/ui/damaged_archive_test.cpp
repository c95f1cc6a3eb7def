// A damaged archive in the download controller: fetched again once, and a record that cannot
// finish can be given up from its error box.
#include "tests/ui/DownloadWindowFixture.h"

using namespace downloadwindowtest;

namespace {

const char* const kArchivePath = "/game/pack.zip";
const uint32_t kWrongCrc = 0x12345678;

class DamagedArchiveTest : public DownloadWindowTest
{
  protected:
    // pack.zip with stored entries; damaged, one checksum is wrong and nothing else differs. The
    // server tells no validator, so the damaged and the sound copy look alike to the download, as
    // bytes damaged on the way do; nothing in the configuration (no sha256) tells them apart.
    void ServeArchive(bool damaged)
    {
        const std::string path = temp_.File(damaged ? "src/damaged.zip" : "src/sound.zip");
        {
            ZipWriter zip(path);
            ZipEntryOptions stored;
            stored.level = 0;
            zip.Add("maps/one.txt", "first map", stored);
            if (damaged)
                stored.crc = kWrongCrc;
            zip.Add("maps/deep/two.txt", "second map", stored);
            zip.Close();
        }
        server_.AddFile(kArchivePath, ReadFile(path));
        FaultSwitches noValidators;
        noValidators.noEtag = true;
        noValidators.noLastModified = true;
        server_.SetFaults(kArchivePath, noValidators);
    }

    size_t ArchiveGets() const
    {
        size_t count = 0;
        for (const RecordedRequest& request : server_.RequestsFor(kArchivePath))
            if (request.method == "GET")
                ++count;
        return count;
    }

    // The next start of the program, resumed from the record as the player's click does.
    void ResumeNextRun()
    {
        server_.ClearRecords();
        boxes_.shown.clear();
        resume_ = ResumerInfo::Check(ResumePath(), config_->files);
        ASSERT_TRUE(resume_.valid);
        OpenWindow();
        window_->ResumeJob();
        ASSERT_TRUE(WaitForEnd());
    }

    // A first run that downloads the damaged archive and fails on it.
    void FailOnTheDamagedArchive()
    {
        ServeArchive(true);
        LoadDocuments(true);
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        window_->StartDownload();
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(exitStatus_, DownloadWindow::kFailedInstallExitStatus);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].message, "archive damaged, fetched again next time");
        EXPECT_FALSE(fs::exists(InstallFolder() + "/pack.zip"));
        EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
        EXPECT_TRUE(profile_.registeredFolder.empty());
        // The record itself tells what is on disk.
        const ResumerInfo record = ResumerInfo::Load(ResumePath());
        const ResumeFile* archive = record.FindByUrl(server_.BaseUrl() + kArchivePath);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->downloadedSize, 0u);
        const ResumeFile* data = record.FindByUrl(server_.BaseUrl() + "/game/data.bin");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->downloadedSize, kBigSize);
    }
};

TEST_F(DamagedArchiveTest, IsFetchedAgainByTheNextRunWhichInstalls)
{
    FailOnTheDamagedArchive();

    ServeArchive(false);
    ASSERT_EQ(ReadFile(temp_.File("src/sound.zip")).size(), ReadFile(temp_.File("src/damaged.zip")).size());
    ResumeNextRun();

    EXPECT_EQ(exitStatus_, 0);
    EXPECT_EQ(ArchiveGets(), 1u);
    EXPECT_EQ(server_.BytesServed("/game/data.bin"), 0u);
    EXPECT_EQ(ReadFile(InstallFolder() + "/maps/one.txt"), "first map");
    EXPECT_EQ(ReadFile(InstallFolder() + "/maps/deep/two.txt"), "second map");
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    EXPECT_FALSE(fs::exists(InstallFolder() + "/pack.zip"));
    EXPECT_EQ(profile_.registeredFolder, InstallFolder());
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_TRUE(boxes_.shown.empty());
}

// Damaged on the server itself: fetched once more, then kept and reported as any failure; the
// next run can no longer finish, and its error box lets the player start over.
TEST_F(DamagedArchiveTest, DamagedAgainIsKeptAndTheStuckRecordCanBeDiscarded)
{
    FailOnTheDamagedArchive();

    ResumeNextRun();
    EXPECT_EQ(ArchiveGets(), 1u);
    EXPECT_EQ(exitStatus_, DownloadWindow::kFailedInstallExitStatus);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].message.rfind("download failed", 0), 0u) << boxes_.shown[0].message;
    EXPECT_EQ(ReadFile(InstallFolder() + "/pack.zip"), ReadFile(temp_.File("src/damaged.zip")));

    boxes_.Queue(wxID_NO);
    ResumeNextRun();
    EXPECT_EQ(ArchiveGets(), 0u);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_NE(boxes_.shown[0].message.find("stop?"), std::string::npos) << boxes_.shown[0].message;
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_FALSE(fs::exists(InstallFolder() + "/pack.zip"));
    EXPECT_FALSE(fs::exists(InstallFolder() + "/data.bin"));
}

} // namespace
