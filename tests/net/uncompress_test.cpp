// Extraction worker on real archives (made here with zip and minizip) and a real event loop.
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <wx/stopwatch.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
const uint64_t kBlock = UncompressThread::kBlockSize;
const char* const kMessage = "Extracting the game files";

bool HasError(const LogCapture& log, const std::string& text)
{
    return log.Count("[E] " + text) > 0;
}

std::string AllLines(const LogCapture& log)
{
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    return all;
}

// Child processes (zip) get their HOME inside the test's folder.
class ScopedHome
{
  public:
    explicit ScopedHome(const std::string& home)
    {
        const char* old = std::getenv("HOME");
        hadHome_ = old != nullptr;
        if (old)
            oldHome_ = old;
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (hadHome_)
            setenv("HOME", oldHome_.c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    bool hadHome_ = false;
    std::string oldHome_;
};

// Relative path -> content for files, markers for folders and links: a whole tree in one value.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            tree[relative] = "<link>";
        else if (it->is_directory())
            tree[relative] = "<folder>";
        else
            tree[relative] = ReadFile(it->path().string());
    }
    return tree;
}

uint64_t SizeOf(const std::string& path)
{
    std::error_code error;
    const uint64_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

ZipEntryOptions Stored()
{
    ZipEntryOptions options;
    options.level = 0;
    return options;
}

void Split(const std::string& archive, const std::string& firstPart, int parts)
{
    const std::string whole = ReadFile(archive);
    const size_t chunk = whole.size() / parts + 1;
    for (int i = 0; i < parts; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), "%03d", i + 1);
        WriteFile(firstPart.substr(0, firstPart.size() - 3) + suffix, whole.substr(i * chunk, chunk));
    }
    fs::remove(archive);
}

// Holds the worker at the first check where `when` holds until the owner's stop request is
// visible, so that the stop lands at a known point of the job.
class StopProbe : public UncompressThread
{
  public:
    StopProbe(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
              wxCriticalSection* lock, std::function<bool()> when, std::shared_ptr<std::atomic<bool>> reached)
        : UncompressThread(archives, target, slot, lock, kMessage), when_(std::move(when)),
          reached_(std::move(reached))
    {
    }
    // First, as in every worker: until the slot is released the owner may still call a hook.
    ~StopProbe() override { ReleaseSlot(); }

    bool TestDestroy() override
    {
        if (!reached_->load() && when_()) {
            reached_->store(true);
            wxStopWatch watch;
            while (!wxThread::TestDestroy() && watch.Time() < kHoldMs)
                wxMilliSleep(1);
        }
        return wxThread::TestDestroy();
    }

  private:
    std::function<bool()> when_;
    std::shared_ptr<std::atomic<bool>> reached_;
};

class UncompressTest : public ::testing::Test
{
  protected:
    UncompressTest() : home_(dir_.Path()) {}

    std::string Path(const std::string& relative) const { return dir_.File(relative); }

    void Zip(const std::string& sourceFolder, const std::string& archive)
    {
        const std::string command = "cd '" + sourceFolder + "' && zip -q -r -y '" + archive + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    void Start(UncompressThread* worker)
    {
        {
            wxCriticalSectionLocker locker(lock_);
            slot_ = worker;
        }
        ASSERT_TRUE(Threader(&slot_, &lock_).Start());
    }

    // Waits for the final event and for the worker to be gone.
    bool WaitForEnd()
    {
        return PumpUntil(
            [&] {
                wxCriticalSectionLocker locker(lock_);
                return (events_.Has(ID_UNCOMPRESS_COMPLETE) || events_.Has(ID_UNCOMPRESS_ENDED)) && !slot_;
            },
            kWaitMs);
    }

    void Extract(const std::vector<std::string>& archives)
    {
        std::vector<wxString> list;
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(archive));
        Start(new UncompressThread(list, &events_, &slot_, &lock_, kMessage));
        ASSERT_TRUE(WaitForEnd());
    }

    // Runs a stop probe and stops it through the runner once it reached its point.
    void ExtractAndStop(const std::vector<std::string>& archives, std::function<bool()> when)
    {
        std::vector<wxString> list;
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(archive));
        auto reached = std::make_shared<std::atomic<bool>>(false);
        Start(new StopProbe(list, &events_, &slot_, &lock_, std::move(when), reached));
        ASSERT_TRUE(PumpUntil([&] { return reached->load(); }, kWaitMs))
            << "the job never reached the stop point";
        EXPECT_TRUE(Threader(&slot_, &lock_).Stop());
        ASSERT_TRUE(WaitForEnd());
    }

    // Every run: one start record first, progress records only in between, one final record.
    void ExpectWellFormed(int finalId, int finalCode)
    {
        const auto& events = events_.Events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().id, ID_UNCOMPRESS_STATUS);
        EXPECT_EQ(events.front().status.GetCode(), STATUS_UNCOMPRESS_START);
        uint64_t done = 0;
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].id, ID_UNCOMPRESS_STATUS);
            EXPECT_EQ(events[i].status.GetCode(), STATUS_UNCOMPRESS_PROGRESS);
            EXPECT_GE(events[i].status.GetTotalDone(), done);
            done = events[i].status.GetTotalDone();
        }
        EXPECT_EQ(events.back().id, finalId);
        EXPECT_EQ(events.back().status.GetCode(), finalCode);
        for (const auto& event : events)
            EXPECT_EQ(event.status.GetMessage(), kMessage);
    }

    const Status& Final() const { return events_.Events().back().status; }

    TempDir dir_;
    ScopedHome home_;
    LogCapture log_;
    EventRecorder events_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
};

TEST_F(UncompressTest, ExtractsNestedTreesByteExactOverwritingAndDeletesArchives)
{
    const std::string src = Path("src");
    WriteFile(src + "/readme.txt", "new readme\n");
    WriteFile(src + "/data/blob.bin", testsupport::TestServer::GenerateContent(100000, 7));
    WriteFile(src + "/data/deep/er/leaf.txt", std::string(20000, 'x'));
    WriteFile(src + "/data/zero.bin", "");
    fs::create_directories(src + "/empty");
    fs::create_directories(src + "/data/deep/empty too");
    const std::string game = Path("game");
    fs::create_directories(game);
    Zip(src, game + "/game.zip");
    // An older, longer file of the same name must end up with exactly the new bytes.
    WriteFile(game + "/readme.txt", std::string(50000, 'o'));
    {
        ZipWriter extra(game + "/extra.zip");
        extra.Add("tools/", "");
        extra.Add("tools/setup.ini", "[setup]\n");
        extra.Add("data/deep/added.txt", "from the second archive");
        extra.Close();
    }

    Extract({game + "/game.zip", game + "/extra.zip"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    auto expected = Snapshot(src);
    expected["tools"] = "<folder>";
    expected["tools/setup.ini"] = "[setup]\n";
    expected["data/deep/added.txt"] = "from the second archive";
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    const uint64_t total = 11 + 100000 + 20000 + 8 + 23;
    EXPECT_EQ(Final().GetTotalSize(), total);
    EXPECT_EQ(Final().GetTotalDone(), total);
}

TEST_F(UncompressTest, JoinsSplitArchiveThenExtractsAndRemovesEveryPart)
{
    const std::string game = Path("game");
    const std::string payload = testsupport::TestServer::GenerateContent(60000, 3);
    {
        ZipWriter zip(game + "/whole.zip");
        zip.Add("bin/payload.dat", payload);
        zip.Add("notes.txt", "split archives work");
        zip.Close();
    }
    Split(game + "/whole.zip", game + "/game.zip.001", 3);
    ASSERT_TRUE(fs::exists(game + "/game.zip.003"));

    Extract({game + "/game.zip.001"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    const std::map<std::string, std::string> expected = {
        {"bin", "<folder>"}, {"bin/payload.dat", payload}, {"notes.txt", "split archives work"}};
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
}

TEST_F(UncompressTest, KeepsOnlyPermissionBitsOfUnixEntriesMaskedByUmask)
{
    const std::string src = Path("src");
    WriteFile(src + "/run.sh", "#!/bin/sh\necho started\n");
    WriteFile(src + "/plain.txt", "just text");
    WriteFile(src + "/suid.bin", "pretend program");
    WriteFile(src + "/all-bits.bin", "every special bit");
    ASSERT_EQ(::chmod((src + "/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((src + "/plain.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((src + "/suid.bin").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((src + "/all-bits.bin").c_str(), 07777), 0);
    const std::string game = Path("game");
    fs::create_directories(game);
    Zip(src, game + "/unix.zip");
    {
        // The archive must really carry the setuid bit, or the check below proves nothing.
        unzFile zip = unzOpen64((game + "/unix.zip").c_str());
        ASSERT_NE(zip, nullptr);
        ASSERT_EQ(unzLocateFile(zip, "suid.bin", 1), UNZ_OK);
        unz_file_info64 info;
        ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
        EXPECT_EQ(info.version >> 8, 3u);
        EXPECT_TRUE((info.external_fa >> 16) & S_ISUID);
        unzClose(zip);
    }
    {
        ZipWriter windows(game + "/windows.zip");
        windows.Add("setup.exe", "MZ not a real program");
        windows.Close();
    }
    // An existing file keeps nothing of its old mode.
    WriteFile(game + "/plain.txt", "old");
    ASSERT_EQ(::chmod((game + "/plain.txt").c_str(), 0777), 0);

    const mode_t previousMask = ::umask(027);
    Extract({game + "/unix.zip", game + "/windows.zip"});
    ::umask(previousMask);

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    EXPECT_EQ(ModeOf(game + "/run.sh"), 0750u);
    EXPECT_EQ(ModeOf(game + "/plain.txt"), 0640u);
    EXPECT_EQ(ModeOf(game + "/suid.bin"), 0750u);
    EXPECT_EQ(ModeOf(game + "/all-bits.bin"), 0750u);
    EXPECT_EQ(ModeOf(game + "/setup.exe"), 0640u);
    EXPECT_EQ(ReadFile(game + "/plain.txt"), "just text");
}

TEST_F(UncompressTest, MaliciousEntriesNeverWriteOutsideTheArchiveFolder)
{
    const std::string outside = Path("outside");
    const std::string game = Path("game");
    WriteFile(outside + "/target.txt", "original");
    fs::create_directories(game);
    fs::create_directory_symlink("../outside", game + "/pre");
    fs::create_symlink("../outside/target.txt", game + "/prelink");
    {
        ZipWriter zip(game + "/evil.zip");
        zip.Add("../outside/escape1.txt", "x");
        zip.Add("sub/../../outside/escape2.txt", "x");
        zip.Add(outside + "/escape3.txt", "x");
        zip.Add("..\\outside\\escape4.txt", "x");
        zip.Add("C:\\outside\\escape5.txt", "x");
        zip.Add("link", "../outside", ZipEntryOptions::Unix(0120777));
        zip.Add("link/escape6.txt", "inside after all");
        zip.Add("pre/escape7.txt", "x");
        zip.Add("prelink", "replaces the link");
        zip.Add("win\\sub\\file.txt", "backslash separators");
        zip.Add("good.txt", "good");
        zip.Close();
    }
    const auto outsideBefore = Snapshot(outside);

    Extract({game + "/evil.zip"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    const std::map<std::string, std::string> expected = {
        {"pre", "<link>"},
        {"prelink", "replaces the link"},
        {"link", "<folder>"},
        {"link/escape6.txt", "inside after all"},
        {"win", "<folder>"},
        {"win/sub", "<folder>"},
        {"win/sub/file.txt", "backslash separators"},
        {"good.txt", "good"},
    };
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    for (const std::string& name :
         {std::string("../outside/escape1.txt"), std::string("sub/../../outside/escape2.txt"),
          outside + "/escape3.txt", std::string("..\\outside\\escape4.txt"),
          std::string("C:\\outside\\escape5.txt"), std::string("pre/escape7.txt")})
        EXPECT_TRUE(HasError(log_, "Skip unsafe entry on extracting : " + name)) << name << "\n"
                                                                                 << AllLines(log_);
    EXPECT_TRUE(HasError(log_, "Skip symbolic link on extracting : link")) << AllLines(log_);
}

TEST_F(UncompressTest, EntryNamesInUtf8AndLegacyCodePageGiveReadableNames)
{
    const std::string game = Path("game");
    {
        ZipWriter zip(game + "/names.zip");
        ZipEntryOptions utf8;
        utf8.utf8Flag = true;
        zip.Add("日本語/説明.txt", "flagged", utf8);
        zip.Add("café.txt", "unflagged UTF-8");
        zip.Add("r\x82sum\x82 \xb3.txt", "code page 437");
        zip.Close();
    }

    Extract({game + "/names.zip"});

    const std::map<std::string, std::string> expected = {
        {"日本語", "<folder>"},
        {"日本語/説明.txt", "flagged"},
        {"café.txt", "unflagged UTF-8"},
        {"résumé │.txt", "code page 437"},
    };
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
}

TEST_F(UncompressTest, UnreadableArchivesStillCompleteWithZeroTotalAndAreDeleted)
{
    const std::string game = Path("game");
    WriteFile(game + "/empty.zip", "");
    WriteFile(game + "/garbage.zip", testsupport::TestServer::GenerateContent(5000, 11));

    Extract({game + "/empty.zip", game + "/garbage.zip", game + "/missing.zip"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    EXPECT_EQ(events_.Events().size(), 2u);
    EXPECT_EQ(Final().GetTotalSize(), 0u);
    EXPECT_EQ(Final().GetTotalDone(), 0u);
    EXPECT_TRUE(HasError(log_, "Failed to open compressed file")) << AllLines(log_);
    EXPECT_TRUE(HasError(log_, "Fail to open compressed file for extract")) << AllLines(log_);
    EXPECT_TRUE(Snapshot(game).empty());
}

// Each damaged archive ends alone: the entries before and after it (and the next archive) are
// still extracted, the damage is logged, and the worker completes.
TEST_F(UncompressTest, DamagedArchivesAreLoggedAndTheWorkerGoesOn)
{
    struct Case
    {
        std::string name;
        std::function<std::string(const std::string& folder)> make; // returns the archive to list
        std::vector<std::string> logs;
        std::vector<std::string> present; // besides good.txt of the next archive
    };
    const auto localDataOffset = [](const std::string& bytes) {
        const auto u16 = [&](size_t at) {
            return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        return static_cast<size_t>(30 + u16(26) + u16(28));
    };
    const std::vector<Case> cases = {
        {"truncated",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/cut.zip");
             zip.Add("a.txt", testsupport::TestServer::GenerateContent(30000, 1));
             zip.Close();
             const std::string bytes = ReadFile(folder + "/cut.zip");
             WriteFile(folder + "/cut.zip", bytes.substr(0, bytes.size() / 2));
             return folder + "/cut.zip";
         },
         {"Failed to open compressed file", "Fail to open compressed file for extract"},
         {}},
        {"bad CRC",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/crc.zip");
             ZipEntryOptions wrongCrc;
             wrongCrc.crc = 0x12345678;
             zip.Add("bad.txt", "payload whose checksum is wrong", wrongCrc);
             zip.Add("after.txt", "after");
             zip.Close();
             return folder + "/crc.zip";
         },
         {"CRC error of file in compressed file : bad.txt"},
         {"after.txt"}},
        {"corrupt compressed data",
         [&](const std::string& folder) {
             ZipWriter zip(folder + "/data.zip");
             zip.Add("data.txt", std::string(40000, 'd'));
             zip.Add("after.txt", "after");
             zip.Close();
             std::string bytes = ReadFile(folder + "/data.zip");
             bytes.replace(localDataOffset(bytes), 4, std::string(4, '\xff'));
             WriteFile(folder + "/data.zip", bytes);
             return folder + "/data.zip";
         },
         {"Fail to read file in compressed file : data.txt (-3)"},
         {"after.txt"}},
        {"damaged local header",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/header.zip");
             zip.Add("first.txt", "first");
             zip.Add("after.txt", "after");
             zip.Close();
             std::string bytes = ReadFile(folder + "/header.zip");
             bytes.replace(0, 4, "XXXX");
             WriteFile(folder + "/header.zip", bytes);
             return folder + "/header.zip";
         },
         {"Can't open file in compressed file"},
         {"after.txt"}},
        {"name of 1100 bytes",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/long.zip");
             zip.Add(std::string(1100, 'n'), "long");
             zip.Add("after.txt", "after");
             zip.Close();
             return folder + "/long.zip";
         },
         {"Skip entry with too long name on extracting : 1100 bytes"},
         {"after.txt"}},
        {"missing split part",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/whole.zip");
             zip.Add("part.bin", testsupport::TestServer::GenerateContent(30000, 5), Stored());
             zip.Close();
             Split(folder + "/whole.zip", folder + "/game.zip.001", 3);
             fs::remove(folder + "/game.zip.002");
             return folder + "/game.zip.001";
         },
         {"Missing part of split compressed file : PATH/game.zip.002",
          "Fail to open compressed file for extract"},
         {"game.zip.003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Path(c.name);
        fs::create_directories(folder);
        const std::string bad = c.make(folder);
        {
            ZipWriter good(folder + "/good.zip");
            good.Add("good.txt", "good");
            good.Close();
        }
        EventRecorder events;
        Thread* slot = nullptr;
        wxCriticalSection lock;
        slot = new UncompressThread({wxString::FromUTF8(bad), wxString::FromUTF8(folder + "/good.zip")},
                                    &events, &slot, &lock, kMessage);
        ASSERT_TRUE(Threader(&slot, &lock).Start());
        ASSERT_TRUE(PumpUntil(
            [&] {
                wxCriticalSectionLocker locker(lock);
                return events.Has(ID_UNCOMPRESS_COMPLETE) && !slot;
            },
            kWaitMs));
        EXPECT_FALSE(events.Has(ID_UNCOMPRESS_ENDED));
        for (std::string text : c.logs) {
            const size_t at = text.find("PATH");
            if (at != std::string::npos)
                text.replace(at, 4, folder);
            EXPECT_TRUE(HasError(log_, text)) << text << "\n" << AllLines(log_);
        }
        EXPECT_EQ(ReadFile(folder + "/good.txt"), "good");
        for (const std::string& name : c.present)
            EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(bad));
        EXPECT_FALSE(fs::exists(folder + "/good.zip"));
    }
    // Nothing landed beside the case folders.
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(UncompressTest, StopDuringJoinEndsWithinOneBlockAndKeepsRemainingParts)
{
    const std::string game = Path("game");
    {
        ZipWriter zip(game + "/whole.zip");
        zip.Add("big.bin", testsupport::TestServer::GenerateContent(12 * kBlock, 9), Stored());
        zip.Close();
    }
    Split(game + "/whole.zip", game + "/game.zip.001", 3);
    const std::string first = game + "/game.zip.001";
    const uint64_t firstSize = SizeOf(first);
    const uint64_t secondSize = SizeOf(game + "/game.zip.002");
    auto sizeAtStop = std::make_shared<std::atomic<uint64_t>>(0);

    ExtractAndStop({first}, [=] {
        const uint64_t size = SizeOf(first);
        if (size < firstSize + 3 * kBlock)
            return false;
        sizeAtStop->store(size);
        return true;
    });

    ExpectWellFormed(ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED);
    EXPECT_FALSE(events_.Has(ID_UNCOMPRESS_COMPLETE));
    EXPECT_LE(SizeOf(first) - sizeAtStop->load(), kBlock);
    EXPECT_LT(SizeOf(first), firstSize + secondSize);
    EXPECT_TRUE(fs::exists(game + "/game.zip.002"));
    EXPECT_TRUE(fs::exists(game + "/game.zip.003"));
    EXPECT_EQ(Snapshot(game).size(), 3u);
}

TEST_F(UncompressTest, StopDuringSizeCountEndsBeforeAnythingIsWritten)
{
    const std::string game = Path("game");
    for (const std::string name : {"a", "b"}) {
        ZipWriter zip(game + "/" + name + ".zip");
        for (const std::string entry : {"1.txt", "2.txt", "3.txt"})
            zip.Add(name + entry, "content of " + name + entry);
        zip.Close();
    }
    // No split archive, so the first checks of the job belong to the size count.
    auto calls = std::make_shared<std::atomic<int>>(0);

    ExtractAndStop({game + "/a.zip", game + "/b.zip"}, [=] { return ++*calls == 2; });

    ExpectWellFormed(ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED);
    EXPECT_EQ(events_.Events().size(), 2u);
    const std::map<std::string, std::string> untouched = {{"a.zip", ReadFile(game + "/a.zip")},
                                                          {"b.zip", ReadFile(game + "/b.zip")}};
    EXPECT_EQ(Snapshot(game), untouched);
}

TEST_F(UncompressTest, StopDuringExtractionEndsWithinOneBlockAndKeepsTheArchive)
{
    const std::string game = Path("game");
    const std::string big = testsupport::TestServer::GenerateContent(16 * kBlock, 4);
    {
        ZipWriter zip(game + "/big.zip");
        zip.Add("big.bin", big);
        zip.Add("later.txt", "never reached");
        zip.Close();
    }
    const std::string target = game + "/big.bin";
    auto sizeAtStop = std::make_shared<std::atomic<uint64_t>>(0);

    ExtractAndStop({game + "/big.zip"}, [=] {
        const uint64_t size = SizeOf(target);
        if (size < 10 * kBlock)
            return false;
        sizeAtStop->store(size);
        return true;
    });

    ExpectWellFormed(ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED);
    EXPECT_FALSE(events_.Has(ID_UNCOMPRESS_COMPLETE));
    EXPECT_LE(SizeOf(target) - sizeAtStop->load(), kBlock);
    EXPECT_LT(SizeOf(target), big.size());
    EXPECT_EQ(Final().GetTotalDone(), SizeOf(target));
    EXPECT_EQ(Final().GetTotalSize(), big.size() + 13);
    EXPECT_EQ(ReadFile(target), big.substr(0, SizeOf(target)));
    EXPECT_FALSE(fs::exists(game + "/later.txt"));
    EXPECT_TRUE(fs::exists(game + "/big.zip"));
}

} // namespace
