// Extraction worker and the install folder's tree: links an archive makes, links the player made,
// the job's own archives and the room on the disk.
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::EventRecorder;
using testsupport::LogCapture;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::ZipEntryOptions;
using testsupport::ZipWriter;

namespace {

const int kWaitMs = 60000;
const int kHoldMs = 20000;
const char* const kMessage = "Extracting the game files";
const uint32_t kLinkMode = 0120777;
const uint32_t kFolderMode = 040755;
const uint32_t kFileMode = 0100644;
const uint32_t kWrongCrc = 0x12345678;
// The sizes of the case that was reported: the victim two levels up, the first split part.
const size_t kVictimSize = 13512;
const size_t kBigEntrySize = 4 * UncompressThread::kBlockSize;

std::string Digest(const std::string& content)
{
    return std::to_string(content.size()) + " bytes " + testsupport::Sha256Hex(content);
}

std::string AllLines(const LogCapture& log)
{
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    return all;
}

// Relative path -> size and digest of the content, with markers for folders and links; `skip` is
// left out.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip = "")
{
    std::map<std::string, std::string> tree;
    auto it = fs::recursive_directory_iterator(root);
    for (; it != fs::recursive_directory_iterator(); ++it) {
        if (!skip.empty() && it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            tree[relative] = "<link> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[relative] = "<folder>";
        else
            tree[relative] = Digest(ReadFile(it->path().string()));
    }
    return tree;
}

// Where each link below root leads once the kernel follows every link, for those that leave it.
std::vector<std::string> LinksLeaving(const std::string& root)
{
    const fs::path inside = fs::canonical(root);
    std::vector<std::string> leaving;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink())
            continue;
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(it->path(), error);
        if (error)
            continue; // a loop leads nowhere
        const fs::path relative = resolved.lexically_relative(inside);
        if (relative.empty() || *relative.begin() == "..")
            leaving.push_back(it->path().string() + " -> " + resolved.string());
    }
    return leaving;
}

struct Entry
{
    std::string name;
    std::string content;
    uint32_t mode = kFileMode;
    bool damaged = false;
};

Entry Link(const std::string& name, const std::string& target)
{
    return {name, target, kLinkMode};
}

Entry Folder(const std::string& name)
{
    return {name, "", kFolderMode};
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries)
{
    ZipWriter zip(path);
    for (const Entry& entry : entries) {
        ZipEntryOptions options = ZipEntryOptions::Unix(entry.mode);
        if (entry.damaged)
            options.crc = kWrongCrc;
        zip.Add(entry.name, entry.content, options);
    }
    zip.Close();
}

// Holds the worker at the first check where `when` holds until the stop request is visible.
// A late probe then answers that check as if the request had come just after it.
class StopProbe : public UncompressThread
{
  public:
    StopProbe(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
              wxCriticalSection* lock, std::function<bool()> when, std::shared_ptr<std::atomic<bool>> reached,
              bool late)
        : UncompressThread(archives, target, slot, lock, kMessage), when_(std::move(when)),
          reached_(std::move(reached)), late_(late)
    {
    }
    ~StopProbe() override { ReleaseSlot(); }

    bool TestDestroy() override
    {
        if (!reached_->load() && when_()) {
            reached_->store(true);
            wxStopWatch watch;
            while (!wxThread::TestDestroy() && watch.Time() < kHoldMs)
                wxMilliSleep(1);
            if (late_)
                return false;
        }
        return UncompressThread::TestDestroy();
    }

  private:
    std::function<bool()> when_;
    std::shared_ptr<std::atomic<bool>> reached_;
    bool late_;
};

class UncompressLinksTest : public ::testing::Test
{
  protected:
    std::string Path(const std::string& relative) const { return dir_.File(relative); }

    // Runs the job; with `stopWhen`, stops it at the first check where that holds (or just after
    // that check, when late).
    void Run(const std::vector<std::string>& archives, std::function<bool()> stopWhen = nullptr,
             bool late = false)
    {
        events_ = std::make_unique<EventRecorder>();
        std::vector<wxString> list;
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(archive));
        auto reached = std::make_shared<std::atomic<bool>>(false);
        {
            wxCriticalSectionLocker locker(lock_);
            if (stopWhen)
                slot_ = new StopProbe(list, events_.get(), &slot_, &lock_, stopWhen, reached, late);
            else
                slot_ = new UncompressThread(list, events_.get(), &slot_, &lock_, kMessage);
        }
        ASSERT_TRUE(Threader(&slot_, &lock_).Start());
        if (stopWhen) {
            ASSERT_TRUE(PumpUntil([&] { return reached->load() || Ended(); }, kWaitMs));
            ASSERT_TRUE(reached->load()) << "the job ended before its stop point\n" << AllLines(log_);
            EXPECT_TRUE(Threader(&slot_, &lock_).Stop());
        }
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }, kWaitMs));
    }

    bool Ended()
    {
        wxCriticalSectionLocker locker(lock_);
        return (events_->Has(ID_UNCOMPRESS_COMPLETE) || events_->Has(ID_UNCOMPRESS_ENDED)) && !slot_;
    }

    // The error record's key, or empty when the job reported none.
    std::string FailureKey() const
    {
        for (const auto& event : events_->Events())
            if (event.status.GetCode() == STATUS_ERROR)
                return event.status.GetMessage().utf8_string();
        return std::string();
    }

    TempDir dir_;
    LogCapture log_;
    std::unique_ptr<EventRecorder> events_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
};

// Links made in archive order, where a later link changes where an earlier one leads, and a link
// that takes the name of a split part the job joined. Whatever the job's end (complete, failed,
// stopped), nothing outside the folder changes, every link made resolves inside, and the
// downloaded parts are as they were fetched.
TEST_F(UncompressLinksTest, LinkChainsNeverReachOutsideTheFolderNorTouchTheJobsArchives)
{
    enum class End { Complete, Failed, Stopped };
    struct Case
    {
        std::string name;
        std::vector<Entry> entries;
        End end;
        std::vector<std::string> made; // links that lead inside, made once the job completes
    };
    // B.zip.001 -> p/victim.dat -> x/y/../../victim.dat, once x/y leads to the folder itself.
    const std::vector<Entry> overPart = {
        Link("B.zip.001", "p/victim.dat"),
        Link("p", "x/y/../.."),
        Folder("x/"),
        Link("x/y", ".."),
    };
    std::vector<Entry> thenFailing = overPart;
    thenFailing.push_back({"broken.txt", "checksum does not match", kFileMode, true});
    std::vector<Entry> thenStopped = overPart;
    thenStopped.push_back({"big.bin", testsupport::TestServer::GenerateContent(kBigEntrySize, 3)});
    const std::vector<Case> cases = {
        {"a later folder link",
         {Link("l1", "x/y/../.."), Folder("x/"), Link("x/y", ".."), {"after.txt", "after"}},
         End::Complete,
         {"x/y"}},
        {"a deeper chain",
         {Link("l2", "d/e/f/g/../../../.."),
          Folder("d/e/f/"),
          Link("d/e/f/g", "../../.."),
          Link("d/e/up", ".."),
          {"after.txt", "after"}},
         End::Complete,
         {"d/e/f/g", "d/e/up"}},
        {"a link named like a split part, then a failing entry", thenFailing, End::Failed, {}},
        {"a link named like a split part, then a stop", thenStopped, End::Stopped, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = Path(c.name);
        const std::string game = top + "/a/b/game";
        WriteFile(top + "/a/victim.dat", testsupport::TestServer::GenerateContent(kVictimSize, 1));
        WriteArchive(game + "/A.zip", c.entries);
        WriteArchive(game + "/whole.zip", {{"b.txt", "from the split archive"}});
        const std::string whole = ReadFile(game + "/whole.zip");
        const size_t half = whole.size() / 2;
        WriteFile(game + "/B.zip.001", whole.substr(0, half));
        WriteFile(game + "/B.zip.002", whole.substr(half));
        fs::remove(game + "/whole.zip");
        const auto outside = Snapshot(top, game);
        const std::map<std::string, std::string> parts = {{"B.zip.001", ReadFile(game + "/B.zip.001")},
                                                          {"B.zip.002", ReadFile(game + "/B.zip.002")}};
        log_.Clear();

        std::function<bool()> stopWhen;
        if (c.end == End::Stopped)
            stopWhen = [path = game + "/big.bin"] {
                std::error_code error;
                return fs::file_size(path, error) >= 2 * UncompressThread::kBlockSize && !error;
            };
        Run({game + "/A.zip", game + "/B.zip.001"}, stopWhen);

        EXPECT_EQ(Snapshot(top, game), outside) << AllLines(log_);
        EXPECT_EQ(LinksLeaving(game), std::vector<std::string>()) << AllLines(log_);
        if (c.end == End::Complete) {
            EXPECT_TRUE(events_->Has(ID_UNCOMPRESS_COMPLETE)) << AllLines(log_);
            EXPECT_EQ(ReadFile(game + "/b.txt"), "from the split archive");
            EXPECT_EQ(ReadFile(game + "/after.txt"), "after");
            for (const std::string& link : c.made)
                EXPECT_TRUE(fs::is_symlink(game + "/" + link)) << link << "\n" << AllLines(log_);
            continue;
        }
        EXPECT_TRUE(events_->Has(ID_UNCOMPRESS_ENDED));
        for (const auto& part : parts) {
            struct stat info;
            ASSERT_EQ(::lstat((game + "/" + part.first).c_str(), &info), 0) << part.first;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << part.first;
            EXPECT_EQ(Digest(ReadFile(game + "/" + part.first)), Digest(part.second)) << part.first;
        }
    }
}

// A folder the player linked to another disk before the job: the archive's entries for it land
// through the link, and the job completes.
TEST_F(UncompressLinksTest, EntriesLandThroughAFolderThePlayerLinked)
{
    const std::string game = Path("game");
    const std::string otherDisk = Path("other disk/data");
    fs::create_directories(otherDisk);
    fs::create_directories(game);
    fs::create_directory_symlink(otherDisk, game + "/data");
    WriteFile(otherDisk + "/old.txt", "the player's own file");
    WriteArchive(game + "/game.zip", {{"data/level.txt", "level"},
                                      Folder("data/sub/"),
                                      {"data/sub/more.txt", "more"},
                                      {"readme.txt", "readme"}});

    Run({game + "/game.zip"});

    EXPECT_TRUE(events_->Has(ID_UNCOMPRESS_COMPLETE)) << AllLines(log_);
    const std::map<std::string, std::string> linked = {{"old.txt", Digest("the player's own file")},
                                                       {"level.txt", Digest("level")},
                                                       {"sub", "<folder>"},
                                                       {"sub/more.txt", Digest("more")}};
    EXPECT_EQ(Snapshot(otherDisk), linked) << AllLines(log_);
    EXPECT_EQ(fs::read_symlink(game + "/data"), otherDisk);
    EXPECT_EQ(ReadFile(game + "/readme.txt"), "readme");
    EXPECT_FALSE(fs::exists(game + "/game.zip"));
}

// A stop that comes after the last check of the last entry's data still keeps every archive: the
// record of a stopped job says they are on disk.
TEST_F(UncompressLinksTest, AStopAfterTheLastEntryKeepsTheArchives)
{
    const std::string game = Path("game");
    WriteArchive(game + "/game.zip", {{"first.txt", "first"}, {"last.txt", "last"}});
    const std::string archive = ReadFile(game + "/game.zip");

    Run(
        {game + "/game.zip"},
        [path = game + "/last.txt"] {
            std::error_code error;
            return fs::file_size(path, error) == 4 && !error;
        },
        true);

    EXPECT_TRUE(events_->Has(ID_UNCOMPRESS_ENDED));
    EXPECT_FALSE(events_->Has(ID_UNCOMPRESS_COMPLETE));
    EXPECT_EQ(ReadFile(game + "/game.zip"), archive);
}

// A mounted file system (tmpfs; the suite runs as root) smaller than what the archives unpack to.
class SmallDisk
{
  public:
    SmallDisk(const std::string& path, size_t bytes) : path_(path)
    {
        fs::create_directories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(UncompressLinksTest, TooLittleRoomForTheUnpackedArchivesFailsBeforeAnyEntryIsWritten)
{
    const size_t kDiskSize = 4 << 20;
    const std::string game = Path("small");
    SmallDisk disk(game, kDiskSize);
    ASSERT_TRUE(disk.Mounted()) << "mounting a tmpfs needs root";
    WriteArchive(game + "/a.zip",
                 {{"first.txt", "written first"}, {"zeros.bin", std::string(kDiskSize / 2, '\0')}});
    WriteArchive(game + "/b.zip", {{"more zeros.bin", std::string(kDiskSize / 2, '\0')}});
    const auto before = Snapshot(game);

    Run({game + "/a.zip", game + "/b.zip"});

    EXPECT_EQ(FailureKey(), "E_DISKFULL") << AllLines(log_);
    EXPECT_TRUE(events_->Has(ID_UNCOMPRESS_ENDED));
    EXPECT_EQ(Snapshot(game), before) << AllLines(log_);
    uint64_t done = 0;
    for (const auto& event : events_->Events())
        done = std::max(done, event.status.GetTotalDone());
    EXPECT_EQ(done, 0u);
}

} // namespace
