// Extraction worker on real archives (made here with zip and minizip) and a real event loop.
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "tests/support/ChildEntry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif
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
// Longest time a StopProbe holds the worker waiting for the stop request; after that the job runs
// on, and the test fails on its own waits instead of hanging.
const int kHoldMs = 20000;
// The worker's block size; stop tests measure file sizes in blocks, because they expect a stop to
// end the job within one more block.
const uint64_t kBlock = UncompressThread::kBlockSize;
const char* const kMessage = "Extracting the game files";

bool HasError(const LogCapture& log, const std::string& text)
{
    // True when the captured log holds the error-prefixed text as LogCapture counts it; the record
    // must match in full, unlike HasErrorStarting.
    return log.Count("[E] " + text) > 0;
}

// For records that end in the system's reason ("...: No space left on device").
bool HasErrorStarting(const LogCapture& log, const std::string& text)
{
    // rfind at position 0 only matches at the start of a line, so any system reason appended after
    // the text is allowed.
    for (const std::string& line : log.Lines())
        if (line.rfind("[E] " + text, 0) == 0)
            return true;
    return false;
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
    // zip reads settings from HOME, so pointing it into the test folder keeps a user's own
    // settings from changing the archives it makes.
    explicit ScopedHome(const std::string& home) { env_.Set("HOME", home); }

  private:
    testsupport::ScopedEnv env_;
};

// Relative path -> content for files, markers for folders and links: a whole tree in one value.
// The paths are UTF-8 with "/" between the names on every system.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    // u8path reads the UTF-8 root as UTF-8 on every platform; generic_u8string then gives "/"
    // separators, so expected maps can be written once.
    const fs::path top = fs::u8path(root);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(top).generic_u8string();
        // The link test comes first because directory_entry::is_directory follows links, so a link
        // to a folder would otherwise be recorded as a folder; the iterator also does not descend
        // through links.
        if (it->is_symlink())
            tree[relative] = "<link> " + fs::read_symlink(it->path()).generic_u8string();
        else if (it->is_directory())
            tree[relative] = "<folder>";
        else
            tree[relative] = ReadFile(it->path().u8string());
    }
    return tree;
}

uint64_t SizeOf(const std::string& path)
{
    std::error_code error;
    const uint64_t size = fs::file_size(fs::u8path(path), error);
    // A missing or unreadable file reads as size 0, which the stop predicates treat as "not
    // reached yet".
    return error ? 0 : size;
}

// Every folder and file below `folder` as an entry of a new archive, folders ending in "/".
void ZipFolder(const std::string& folder, const std::string& archive)
{
    ZipWriter zip(archive);
    const fs::path top = fs::u8path(folder);
    // Folders are added with a trailing "/", so empty folders survive into the archive and
    // Snapshot(src) can be compared with the extracted tree.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).generic_u8string();
        if (entry.is_directory())
            zip.Add(name + "/", "");
        else
            zip.Add(name, ReadFile(entry.path().u8string()));
    }
    zip.Close();
}

// An archive kept with the sources, copied into `folder`; its path there, as the program writes it.
std::string CopyFixture(const std::string& name, const std::string& folder)
{
    // Native gives the system's separators, matching how the program itself writes archive paths
    // in its records.
    const std::string copy = testsupport::Native(folder + "/" + name);
    fs::copy_file(fs::u8path(BRISKO_SOURCE_DIR "/tests/testdata/uncompress/" + name), fs::u8path(copy));
    return copy;
}

#ifndef _WIN32
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // lstat reads a link's own mode, not its target's; the 07777 mask keeps the permission and
    // special bits and drops the file type; a missing path gives 0.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
#endif

ZipEntryOptions Stored()
{
    ZipEntryOptions options;
    // Level 0 stores entry data as is, so sizes and offsets in the archive follow the content
    // directly, which the method patch and the split sizes rely on.
    options.level = 0;
    return options;
}

void Split(const std::string& archive, const std::string& firstPart, int parts)
{
    const std::string whole = ReadFile(archive);
    // Adding one makes the parts cover the whole file: 1000 bytes in 3 parts gives chunks of 334,
    // so the parts hold 334, 334 and 332 bytes.
    const size_t chunk = whole.size() / parts + 1;
    for (int i = 0; i < parts; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), "%03d", i + 1);
        // Drops the last three characters of firstPart and appends "001", "002", ..., so firstPart
        // must end in a three-character number.
        WriteFile(firstPart.substr(0, firstPart.size() - 3) + suffix, whole.substr(i * chunk, chunk));
    }
    // The whole archive is removed so that only the parts are left for the job to join.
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
        // when_ runs at each check until it first holds; reached_ then stays true, so the worker
        // is held at most once and later checks behave normally.
        if (!reached_->load() && when_()) {
            reached_->store(true);
            wxStopWatch watch;
            // The base wxThread::TestDestroy sees the owner's stop request, bypassing the worker's
            // own check; the loop polls every millisecond and gives up after kHoldMs.
            while (!wxThread::TestDestroy() && watch.Time() < kHoldMs)
                wxMilliSleep(1);
        }
        // Delegating now lets the worker see the stop at this very check, so the test knows how
        // far the job had got.
        return UncompressThread::TestDestroy();
    }

  private:
    std::function<bool()> when_;
    std::shared_ptr<std::atomic<bool>> reached_;
};

class UncompressTest : public ::testing::Test
{
  protected:
    // dir_ is declared before home_, so it is constructed first and dir_.Path() is valid when HOME
    // is set.
    UncompressTest() : home_(dir_.Path()) {}

    std::string Path(const std::string& relative) const { return dir_.File(relative); }

    void Zip(const std::string& sourceFolder, const std::string& archive)
    {
        // -r descends into folders, -y stores links as links rather than their targets, and cd
        // makes every entry name relative to the folder.
        const std::string command = "cd '" + sourceFolder + "' && zip -q -r -y '" + archive + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    void Start(UncompressThread* worker)
    {
        {
            wxCriticalSectionLocker locker(lock_);
            // slot_ is written under lock_, the same lock WaitForEnd reads it under.
            slot_ = worker;
        }
        // As in any helper, a failed ASSERT here only returns from Start; the calling test goes
        // on.
        ASSERT_TRUE(Threader(&slot_, &lock_).Start());
    }

    // Waits for the final event and for the worker to be gone.
    bool WaitForEnd()
    {
        return PumpUntil(
            [&] {
                wxCriticalSectionLocker locker(lock_);
                // The final event alone is not enough: the worker may still hold the slot after
                // posting it, and only an empty slot means it has let go.
                return (events_.Has(ID_UNCOMPRESS_COMPLETE) || events_.Has(ID_UNCOMPRESS_ENDED)) && !slot_;
            },
            kWaitMs);
    }

    void Extract(const std::vector<std::string>& archives)
    {
        std::vector<wxString> list;
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(archive));
        // The fixture's recorder, slot and lock are handed to the worker; WaitForEnd reads the
        // same slot and recorder.
        Start(new UncompressThread(list, &events_, &slot_, &lock_, kMessage));
        ASSERT_TRUE(WaitForEnd());
    }

    // Extracts one archive to its end, which must be a completion that left the folder outside
    // as it was.
    void ExtractLeavingAlone(const std::string& archive, const std::string& outside)
    {
        // Taken before the job, so any file created, changed or removed outside during extraction
        // shows up as a difference.
        const auto before = Snapshot(outside);
        Extract({archive});
        ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
        EXPECT_EQ(Snapshot(outside), before);
    }

    // Runs a stop probe and stops it through the runner once it reached its point.
    void ExtractAndStop(const std::vector<std::string>& archives, std::function<bool()> when)
    {
        std::vector<wxString> list;
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(archive));
        auto reached = std::make_shared<std::atomic<bool>>(false);
        Start(new StopProbe(list, &events_, &slot_, &lock_, std::move(when), reached));
        // The probe is holding the worker once reached is true, so the stop issued next lands at
        // exactly that check.
        ASSERT_TRUE(PumpUntil([&] { return reached->load(); }, kWaitMs))
            << "the job never reached the stop point";
        EXPECT_TRUE(Threader(&slot_, &lock_).Stop());
        ASSERT_TRUE(WaitForEnd());
    }

    // Every run: one start record first, progress records only in between, one final record.
    void ExpectWellFormed(int finalId, int finalCode)
    {
        const auto& events = events_.Events();
        // At least the start record and the final record.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().id, ID_UNCOMPRESS_STATUS);
        EXPECT_EQ(events.front().status.GetCode(), STATUS_UNCOMPRESS_START);
        uint64_t done = 0;
        // Indices 1 to size-2 are the progress records; each total done must be at least the one
        // before it.
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].id, ID_UNCOMPRESS_STATUS);
            EXPECT_EQ(events[i].status.GetCode(), STATUS_UNCOMPRESS_PROGRESS);
            EXPECT_GE(events[i].status.GetTotalDone(), done);
            done = events[i].status.GetTotalDone();
        }
        EXPECT_EQ(events.back().id, finalId);
        EXPECT_EQ(events.back().status.GetCode(), finalCode);
        // Every record, the final one included, carries the message the job was started with.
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
    ZipFolder(src, game + "/game.zip");
    // An older, longer file of the same name must end up with exactly the new bytes.
    WriteFile(game + "/readme.txt", std::string(50000, 'o'));
    // A read-only one (as an entry without write bits leaves it) gives way too.
    WriteFile(game + "/data/zero.bin", "old read-only bytes");
    // Read-only for everyone, so extraction must replace the file even though it cannot simply
    // open it for writing.
    fs::permissions(fs::u8path(game + "/data/zero.bin"), fs::perms::owner_read | fs::perms::group_read |
                                                             fs::perms::others_read);
    {
        ZipWriter extra(game + "/extra.zip");
        extra.Add("tools/", "");
        extra.Add("tools/setup.ini", "[setup]\n");
        extra.Add("data/deep/added.txt", "from the second archive");
        extra.Close();
    }

    // Both archives are extracted in order into the same folder, the second adding a folder and a
    // file to the first's tree.
    Extract({game + "/game.zip", game + "/extra.zip"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    // Snapshot(game) must match this exactly, so both archives must be gone after a completed job,
    // and the empty folders must have been made.
    auto expected = Snapshot(src);
    expected["tools"] = "<folder>";
    expected["tools/setup.ini"] = "[setup]\n";
    expected["data/deep/added.txt"] = "from the second archive";
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    // Sum of entry sizes across both archives: 11 for "new readme\n", the blob, the leaf, 8 for
    // "[setup]\n" and 23 for the added text, with zero.bin adding 0; 131042 bytes in all.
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

    // Only the first part is named; the job finds the other parts, joins them and removes every
    // one.
    Extract({game + "/game.zip.001"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    const std::map<std::string, std::string> expected = {
        {"bin", "<folder>"}, {"bin/payload.dat", payload}, {"notes.txt", "split archives work"}};
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
}

// Unix permission bits and umask: Windows files have neither; not built there.
#ifndef _WIN32
TEST_F(UncompressTest, KeepsOnlyPermissionBitsOfUnixEntriesMaskedByUmask)
{
    const std::string src = Path("src");
    WriteFile(src + "/run.sh", "#!/bin/sh\necho started\n");
    WriteFile(src + "/plain.txt", "just text");
    WriteFile(src + "/suid.bin", "pretend program");
    WriteFile(src + "/all-bits.bin", "every special bit");
    // Modes cover plain, executable, setuid and every special bit, all to be reduced to permission
    // bits and then masked.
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
        // The high byte of "version made by" names the host system, and the upper 16 bits of the
        // external attributes hold the Unix mode, which must include S_ISUID.
        EXPECT_EQ(info.version >> 8, 3u);
        EXPECT_TRUE((info.external_fa >> 16) & S_ISUID);
        unzClose(zip);
    }
    {
        ZipWriter windows(game + "/windows.zip");
        // Added without Unix options, so this entry carries no Unix mode to keep.
        windows.Add("setup.exe", "MZ not a real program");
        windows.Close();
    }
    // An existing file keeps nothing of its old mode.
    WriteFile(game + "/plain.txt", "old");
    // A 0777 file already in place must not pass its old mode to the extracted file.
    ASSERT_EQ(::chmod((game + "/plain.txt").c_str(), 0777), 0);

    // 027 removes group write and every bit for others; the previous mask is put back right after
    // the job.
    const mode_t previousMask = ::umask(027);
    Extract({game + "/unix.zip", game + "/windows.zip"});
    ::umask(previousMask);

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    // 0755 masked by 027 gives 0750.
    EXPECT_EQ(ModeOf(game + "/run.sh"), 0750u);
    EXPECT_EQ(ModeOf(game + "/plain.txt"), 0640u);
    // The setuid bit is dropped: 04755 keeps 0755, and the mask makes it 0750; 07777 goes the same
    // way, through 0777.
    EXPECT_EQ(ModeOf(game + "/suid.bin"), 0750u);
    EXPECT_EQ(ModeOf(game + "/all-bits.bin"), 0750u);
    // With no Unix mode in the entry, the file ends as 0640 under this mask, like the plain text
    // file.
    EXPECT_EQ(ModeOf(game + "/setup.exe"), 0640u);
    EXPECT_EQ(ReadFile(game + "/plain.txt"), "just text");
}
#endif

TEST_F(UncompressTest, MaliciousEntriesNeverWriteOutsideTheArchiveFolder)
{
    const std::string outside = Path("outside");
    const std::string game = Path("game");
    WriteFile(outside + "/target.txt", "original");
    fs::create_directories(game);
    // Names that climb with "..", an absolute path, the same climb with backslashes, drive-letter
    // forms and a UNC path; each must be skipped and logged.
    const std::vector<std::string> escaping = {
        "../outside/escape1.txt",
        "sub/../../outside/escape2.txt",
        outside + "/escape3.txt",
        "..\\outside\\escape4.txt",
        "C:\\outside\\escape5.txt",
        "C:escape6.txt",
        "\\\\server\\share\\escape7.txt",
    };
    {
        ZipWriter zip(game + "/evil.zip");
        for (const std::string& name : escaping)
            zip.Add(name, "x");
        // An archive's link is never followed, and one leading out is not made.
        zip.Add("link", "../outside", ZipEntryOptions::Unix(0120777));
        // Since the link is refused, this entry lands in a real folder named "link" inside the
        // game folder.
        zip.Add("link/inside.txt", "inside after all");
        // Nor one standing where a folder is, which would lead later runs elsewhere.
        zip.Add("data/kept.txt", "kept");
        // A link entry after data/ already exists as a folder, which must be refused, leaving the
        // folder in place.
        zip.Add("data", "elsewhere", ZipEntryOptions::Unix(0120777));
        // Backslashes act as separators, giving the nested win/sub folders of the expected tree.
        zip.Add("win\\sub\\file.txt", "backslash separators");
        zip.Add("good.txt", "good");
        zip.Close();
    }

    // Also checks the whole outside folder is unchanged and that the job completed well formed.
    ExtractLeavingAlone(game + "/evil.zip", outside);

    const std::map<std::string, std::string> expected = {
        {"link", "<folder>"},
        {"link/inside.txt", "inside after all"},
        {"data", "<folder>"},
        {"data/kept.txt", "kept"},
        {"win", "<folder>"},
        {"win/sub", "<folder>"},
        {"win/sub/file.txt", "backslash separators"},
        {"good.txt", "good"},
    };
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    // Each refused name is logged with its name as it appears in the archive.
    for (const std::string& name : escaping)
        EXPECT_TRUE(HasError(log_, "Skip unsafe entry on extracting : " + name)) << name << "\n"
                                                                                 << AllLines(log_);
    EXPECT_TRUE(HasError(log_, "Skip symbolic link leaving the folder on extracting : link -> ../outside"))
        << AllLines(log_);
    EXPECT_TRUE(HasError(log_, "Skip symbolic link in place of a folder or link on extracting : data"))
        << AllLines(log_);
}

// The C++ runtime for Windows makes no links (junctions there): not built there, unchecked there.
#ifndef _WIN32
TEST_F(UncompressTest, ThePlayersOwnLinksAreFollowedToAFolderAndReplacedByAFile)
{
    const std::string outside = Path("outside");
    const std::string players = Path("players");
    const std::string game = Path("game");
    WriteFile(outside + "/target.txt", "original");
    fs::create_directories(players);
    fs::create_directories(game);
    // Links made by the player before the job: one to a folder outside the game folder, one to a
    // file outside it.
    fs::create_directory_symlink("../players", game + "/pre");
    fs::create_symlink("../outside/target.txt", game + "/prelink");
    {
        ZipWriter zip(game + "/own.zip");
        zip.Add("pre/through.txt", "x");
        zip.Add("prelink", "replaces the link");
        zip.Close();
    }

    ExtractLeavingAlone(game + "/own.zip", outside);

    const std::map<std::string, std::string> throughPlayersLink = {{"through.txt", "x"}};
    // The entry below "pre" is written through the player's link into the players folder.
    EXPECT_EQ(Snapshot(players), throughPlayersLink);
    // "pre" stays a link, while "prelink" becomes a regular file; outside/target.txt itself is
    // left as it was.
    const std::map<std::string, std::string> expected = {
        {"pre", "<link> ../players"},
        {"prelink", "replaces the link"},
    };
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
}
#endif

// Windows gives these names to devices in every folder, whatever follows the dot, and a ":" to
// a stream of another file: such an entry would write nowhere in the folder. Plain names on Linux.
#ifdef _WIN32
TEST_F(UncompressTest, NamesOfDevicesAndStreamsAreSkippedOnWindows)
{
    const std::string game = Path("game");
    // Device names in any case, with an extension, below a folder, as a folder, and with a
    // trailing space before the dot, plus a stream name.
    const std::vector<std::string> unsafe = {
        "nul", "NUL.txt", "Con", "data/aux.log", "prn/inside.txt", "com1", "LPT9.dat", "nul .txt", "good.txt:hidden",
    };
    {
        ZipWriter zip(game + "/devices.zip");
        zip.Add("good.txt", "good");
        for (const std::string& name : unsafe)
            zip.Add(name, "lost to a device or stream");
        // Only starts like "con", so it is extracted normally.
        zip.Add("console.txt", "a name that only starts like one");
        zip.Close();
    }

    Extract({game + "/devices.zip"});

    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    const std::map<std::string, std::string> expected = {
        {"good.txt", "good"}, {"console.txt", "a name that only starts like one"}};
    EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    for (const std::string& name : unsafe)
        EXPECT_TRUE(HasError(log_, "Skip unsafe entry on extracting : " + name)) << name << "\n"
                                                                                 << AllLines(log_);
}
#endif

TEST_F(UncompressTest, EntryNamesInUtf8AndLegacyCodePageGiveReadableNames)
{
    const std::string game = Path("game");
    {
        ZipWriter zip(game + "/names.zip");
        ZipEntryOptions utf8;
        // Sets the archive flag that marks the name as UTF-8.
        utf8.utf8Flag = true;
        zip.Add("日本語/説明.txt", "flagged", utf8);
        // Not flagged, but valid UTF-8, and it must still come out as UTF-8.
        zip.Add("café.txt", "unflagged UTF-8");
        // These bytes are not valid UTF-8, so the name is read in the legacy code page and must
        // come out as the name expected below.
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

// Every way an extraction can fail ends the same: the error record with its message key, then
// the ended record, never completion; the entry being written is removed. A damaged archive is
// deleted with its parts, to be fetched again, and its path goes with the error record; every
// other archive and split part stays exactly as downloaded, so that a later run can extract
// again.
TEST_F(UncompressTest, EveryFailureIsReportedAndKeepsEverySoundArchiveAsDownloaded)
{
    struct Case
    {
        std::string name;
        // Makes the failing archive(s) in the folder and returns the list to extract.
        std::function<std::vector<std::string>(const std::string& folder)> make;
        // Matched as a prefix, so a reason appended by the system does not matter.
        std::string log;                 // start of the error record; PATH stands for the folder
        std::vector<std::string> absent; // entries that must not be left behind
        // Failures that are not the archive's own fault keep the generic key and delete nothing.
        std::string key = "E_UNEXPECTED";
        // Names in the case folder that must be gone; the first one is also the path sent with the
        // error record.
        std::vector<std::string> removed = {}; // a damaged archive's files, deleted
    };
    const auto u16 = [](const std::string& bytes, size_t at) {
        // Reads a 16-bit little-endian value, the byte order of ZIP header fields.
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                                   (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    const auto localDataOffset = [&](const std::string& bytes) {
        // The first local header is a fixed 30 bytes, followed by the name (length at offset 26)
        // and the extra field (length at offset 28); the entry's data starts after them.
        return 30 + u16(bytes, 26) + u16(bytes, 28);
    };
    // Rewrites a field of the one entry of an archive, in its local and its central header.
    const auto patch = [](const std::string& path, size_t localAt, size_t centralAt, uint32_t value,
                          int width) {
        std::string bytes = ReadFile(path);
        // The signature of the central directory header; with one entry, the first match is that
        // entry's.
        const size_t central = bytes.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        // The value is written little-endian in both headers, so they agree whichever one the
        // worker reads.
        for (const size_t at : {localAt, central + centralAt})
            for (int i = 0; i < width; ++i)
                bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        WriteFile(path, bytes);
    };
    const auto withMethod = [&](const std::string& folder, uint16_t method) {
        const std::string archive = folder + "/method.zip";
        {
            ZipWriter zip(archive);
            // Stored, so patching the method field leaves data that is still plain bytes, and only
            // the method number is unsupported.
            zip.Add("packed.dat", std::string(5000, 'p'), Stored());
            zip.Close();
        }
        // Offset 8 in the local header and 10 in the central one hold the compression method.
        patch(archive, 8, 10, method, 2);
        return std::vector<std::string>{archive};
    };
    // Written by other tools: zipfile (make_archives.py) and zip -P.
    const auto fixture = [](const std::string& name) {
        // Each case copies a fixture into its own folder, so a deleted or kept archive never
        // touches the sources.
        return [name](const std::string& folder) { return std::vector<std::string>{CopyFixture(name, folder)}; };
    };
    const std::vector<Case> cases = {
        {"LZMA entry written by zipfile",
         fixture("lzma.zip"),
         "Unsupported compression method of file in compressed file : packed.dat (14)",
         {"packed.dat", "after.txt"}},
        {"bzip2 entry written by zipfile",
         fixture("bzip2.zip"),
         "Unsupported compression method of file in compressed file : packed.dat (12)",
         {"packed.dat", "after.txt"}},
        {"zstd entry",
         [&](const std::string& folder) { return withMethod(folder, 93); },
         "Unsupported compression method of file in compressed file : packed.dat (93)",
         {"packed.dat"}},
        {"PPMd entry",
         [&](const std::string& folder) { return withMethod(folder, 98); },
         "Unsupported compression method of file in compressed file : packed.dat (98)",
         {"packed.dat"}},
        {"encrypted entry written by zip -P",
         fixture("encrypted.zip"),
         "Encrypted file in compressed file : secret.txt",
         {"secret.txt"}},
        {"CRC mismatch",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/crc.zip");
             ZipEntryOptions wrongCrc;
             // A checksum that does not match the content, so the data is only found bad once read
             // in full, after bytes have been written.
             wrongCrc.crc = 0x12345678;
             zip.Add("bad.txt", "payload whose checksum is wrong", wrongCrc);
             zip.Add("after.txt", "after");
             zip.Close();
             return std::vector<std::string>{folder + "/crc.zip"};
         },
         "CRC error of file in compressed file : bad.txt",
         {"bad.txt", "after.txt"},
         "E_ARCHIVE_DAMAGED",
         {"crc.zip"}},
        {"data shorter than declared",
         [&](const std::string& folder) {
             const std::string archive = folder + "/short.zip";
             {
                 ZipWriter zip(archive);
                 zip.Add("short.txt", std::string(40000, 'h'));
                 zip.Close();
             }
             // Offsets 22 and 24 hold the uncompressed size; declaring 40100 bytes for 40000 bytes
             // of data gives "40000 of 40100 bytes".
             patch(archive, 22, 24, 40100, 4);
             return std::vector<std::string>{archive};
         },
         "Short data of file in compressed file : short.txt (40000 of 40100 bytes)",
         {"short.txt"},
         "E_ARCHIVE_DAMAGED",
         {"short.zip"}},
        {"corrupt compressed data",
         [&](const std::string& folder) {
             {
                 ZipWriter zip(folder + "/data.zip");
                 zip.Add("data.txt", std::string(40000, 'd'));
                 zip.Add("after.txt", "after");
                 zip.Close();
             }
             std::string bytes = ReadFile(folder + "/data.zip");
             // Overwrites the first four bytes of the deflate stream, which zlib rejects as a data
             // error, the -3 in the expected record.
             bytes.replace(localDataOffset(bytes), 4, std::string(4, '\xff'));
             WriteFile(folder + "/data.zip", bytes);
             return std::vector<std::string>{folder + "/data.zip"};
         },
         "Fail to read file in compressed file : data.txt (-3)",
         {"data.txt", "after.txt"},
         "E_ARCHIVE_DAMAGED",
         {"data.zip"}},
        {"damaged local header",
         [](const std::string& folder) {
             {
                 ZipWriter zip(folder + "/header.zip");
                 zip.Add("first.txt", "first");
                 zip.Close();
             }
             std::string bytes = ReadFile(folder + "/header.zip");
             // Breaks only the local signature; the central directory is intact, so the archive
             // opens but the entry does not.
             bytes.replace(0, 4, "XXXX");
             WriteFile(folder + "/header.zip", bytes);
             return std::vector<std::string>{folder + "/header.zip"};
         },
         "Can't open file in compressed file : first.txt",
         {"first.txt"},
         "E_ARCHIVE_DAMAGED",
         {"header.zip"}},
        {"truncated archive",
         [](const std::string& folder) {
             {
                 ZipWriter zip(folder + "/cut.zip");
                 zip.Add("a.txt", testsupport::TestServer::GenerateContent(30000, 1));
                 zip.Close();
             }
             const std::string bytes = ReadFile(folder + "/cut.zip");
             // Cutting the file in half loses the end of the central directory, so the archive
             // cannot be opened at all.
             WriteFile(folder + "/cut.zip", bytes.substr(0, bytes.size() / 2));
             return std::vector<std::string>{folder + "/cut.zip"};
         },
         "Fail to open compressed file for extract : PATH/cut.zip",
         {"a.txt"},
         "E_ARCHIVE_DAMAGED",
         {"cut.zip"}},
        {"empty and garbage files",
         [](const std::string& folder) {
             // The empty file fails first and ends the job, so garbage.zip is never opened and
             // must stay as it was.
             WriteFile(folder + "/empty.zip", "");
             WriteFile(folder + "/garbage.zip", testsupport::TestServer::GenerateContent(5000, 11));
             return std::vector<std::string>{folder + "/empty.zip", folder + "/garbage.zip"};
         },
         "Fail to open compressed file for extract : PATH/empty.zip",
         {},
         "E_ARCHIVE_DAMAGED",
         {"empty.zip"}},
        {"missing archive",
         [](const std::string& folder) { return std::vector<std::string>{folder + "/missing.zip"}; },
         "Fail to open compressed file for extract : PATH/missing.zip",
         {}},
        {"folder in the way of a file",
         [](const std::string& folder) {
             // A folder with a file inside sits where the archive has a file, so the file cannot
             // be created.
             WriteFile(folder + "/blocked.txt/keep.txt", "a folder where the archive has a file");
             ZipWriter zip(folder + "/blocked.zip");
             zip.Add("blocked.txt", "cannot be written");
             zip.Close();
             return std::vector<std::string>{folder + "/blocked.zip"};
         },
         "Can't create file on extracting : blocked.txt",
         {}},
        {"name too long for the file system",
         [](const std::string& folder) {
             ZipWriter zip(folder + "/long.zip");
             // 1100 bytes in one name is more than common file systems allow for a single name.
             zip.Add(std::string(1100, 'n'), "long");
             zip.Close();
             return std::vector<std::string>{folder + "/long.zip"};
         },
         "Can't create file on extracting : " + std::string(1100, 'n'),
         {}},
        {"missing split part",
         [](const std::string& folder) {
             {
                 ZipWriter zip(folder + "/whole.zip");
                 zip.Add("part.bin", testsupport::TestServer::GenerateContent(30000, 5), Stored());
                 zip.Close();
             }
             Split(folder + "/whole.zip", folder + "/game.zip.001", 3);
             // The first and third parts are still there and must be kept; only the missing part
             // is named in the record.
             fs::remove(folder + "/game.zip.002");
             return std::vector<std::string>{folder + "/game.zip.001"};
         },
         "Missing part of split compressed file : PATH/game.zip.002",
         {"part.bin"}},
        {"split archive with a damaged entry",
         [](const std::string& folder) {
             {
                 ZipWriter zip(folder + "/whole.zip");
                 zip.Add("first.bin", testsupport::TestServer::GenerateContent(30000, 6), Stored());
                 ZipEntryOptions wrongCrc;
                 wrongCrc.crc = 0x12345678;
                 zip.Add("bad.bin", testsupport::TestServer::GenerateContent(20000, 7), wrongCrc);
                 zip.Close();
             }
             // The damaged entry spans the split, so all three parts count as one damaged archive
             // and are deleted, the first one being the record's path.
             Split(folder + "/whole.zip", folder + "/game.zip.001", 3);
             return std::vector<std::string>{folder + "/game.zip.001"};
         },
         "CRC error of file in compressed file : bad.bin",
         {"bad.bin"},
         "E_ARCHIVE_DAMAGED",
         {"game.zip.001", "game.zip.002", "game.zip.003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case, named after it, so the cases cannot see each other's files.
        const std::string folder = Path(c.name);
        fs::create_directories(folder);
        std::vector<std::string> archives = c.make(folder);
        {
            ZipWriter good(folder + "/good.zip");
            good.Add("good.txt", "good");
            good.Close();
        }
        // A sound archive after the failing ones: it must be neither extracted nor removed, since
        // the job ends at the first failure.
        archives.push_back(folder + "/good.zip");
        std::map<std::string, std::string> before = Snapshot(folder);
        log_.Clear();
        // A recorder, slot and lock for this case only, so records of earlier cases do not mix
        // with this one's.
        EventRecorder events;
        Thread* slot = nullptr;
        wxCriticalSection lock;
        std::vector<wxString> list;
        // As the program names them: with the system's separator.
        for (const std::string& archive : archives)
            list.push_back(wxString::FromUTF8(testsupport::Native(archive)));
        slot = new UncompressThread(list, &events, &slot, &lock, kMessage);
        ASSERT_TRUE(Threader(&slot, &lock).Start());
        ASSERT_TRUE(PumpUntil(
            [&] {
                wxCriticalSectionLocker locker(lock);
                // Every case must end with the ended record; a completion would time out here and
                // fail.
                return events.Has(ID_UNCOMPRESS_ENDED) && !slot;
            },
            kWaitMs));

        const auto& all = events.Events();
        EXPECT_FALSE(events.Has(ID_UNCOMPRESS_COMPLETE));
        // At least the start record, the error record and the ended record.
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front().status.GetCode(), STATUS_UNCOMPRESS_START);
        // The error record sits just before the ended record.
        const auto& failure = all[all.size() - 2];
        EXPECT_EQ(failure.id, ID_UNCOMPRESS_STATUS);
        EXPECT_EQ(failure.status.GetCode(), STATUS_ERROR);
        EXPECT_EQ(failure.status.GetMessage(), c.key);
        // An empty path when nothing was deleted, otherwise the first deleted file in system form.
        EXPECT_EQ(failure.status.GetUrl().utf8_string(),
                  c.removed.empty() ? "" : testsupport::Native(folder + "/" + c.removed[0]));
        EXPECT_EQ(all.back().id, ID_UNCOMPRESS_ENDED);
        EXPECT_EQ(all.back().status.GetCode(), STATUS_UNCOMPRESS_ENDED);
        std::string text = c.log;
        const size_t at = text.find("PATH");
        // Replaces "PATH" and the rest of the text with the native form of folder plus that rest,
        // so "PATH/cut.zip" becomes the case folder's cut.zip with the system's separators.
        if (at != std::string::npos)
            text.replace(at, std::string::npos, testsupport::Native(folder + text.substr(at + 4)));
        EXPECT_TRUE(HasErrorStarting(log_, text)) << text << "\n" << AllLines(log_);

        // Nothing of the failed entry, and every archive and part as it was.
        const std::map<std::string, std::string> after = Snapshot(folder);
        for (const std::string& name : c.absent)
            EXPECT_EQ(after.count(name), 0u) << name;
        // good.zip comes after the failure, so good.txt must never appear.
        EXPECT_EQ(after.count("good.txt"), 0u);
        for (const auto& file : before) {
            // Each file present before must either be gone, when listed in removed, or have
            // exactly its old content.
            const bool removed = std::count(c.removed.begin(), c.removed.end(), file.first) > 0;
            EXPECT_EQ(after.count(file.first) ? after.at(file.first) : "<gone>",
                      removed ? "<gone>" : file.second)
                << file.first;
        }
    }
}

// Links, and bsdtar as the reference: not built for Windows, whose extraction refuses links.
#ifndef _WIN32
// The same archive through this extractor and through bsdtar: a name from the Unicode path field
// (and a stale field ignored), a folder marked only by its MS-DOS attribute, and the links that
// `zip -y` stores. The trees agree, except that links leading out of the folder, or climbing with
// ".." after a name, are left out.
TEST_F(UncompressTest, NamesFoldersAndLinksComeOutAsBsdtarExtractsThem)
{
    const std::string src = Path("src");
    WriteFile(src + "/lib/libfoo.so.1.2", "shared object");
    // Links that stay inside: a chain of two file links, a folder link into share, and a link that
    // climbs after a name.
    fs::create_symlink("libfoo.so.1.2", src + "/lib/libfoo.so.1");
    fs::create_symlink("libfoo.so.1", src + "/lib/libfoo.so");
    WriteFile(src + "/share/data/level.txt", "level data");
    fs::create_directories(src + "/bin");
    fs::create_symlink("../share/data", src + "/bin/data");
    fs::create_symlink("./lib/../lib/libfoo.so", src + "/current");
    // Leaving the folder: upwards, absolute, and upwards from deeper down.
    fs::create_symlink("../outside.txt", src + "/up");
    fs::create_symlink("/etc/hostname", src + "/absolute");
    fs::create_symlink("../../../elsewhere", src + "/bin/deep");
    const std::string fixtures = Path("fixtures");
    fs::create_directories(fixtures);
    const std::string links = fixtures + "/links.zip";
    const std::string zipCommand = "cd '" + src + "' && zip -q -r -y '" + links + "' .";
    ASSERT_EQ(std::system(zipCommand.c_str()), 0) << zipCommand;
    const std::string names = fixtures + "/names.zip";
    // The script writes the archive with the Unicode path field, a stale field and a folder marked
    // only by its attribute.
    const std::string pythonCommand =
        "python3 '" BRISKO_SOURCE_DIR "/tests/testdata/uncompress/make_archives.py' names '" + names + "'";
    ASSERT_EQ(std::system(pythonCommand.c_str()), 0) << pythonCommand;

    for (const std::string& archive : {links, names}) {
        SCOPED_TRACE(archive);
        const std::string name = fs::path(archive).stem().string();
        const std::string reference = Path("bsdtar-" + name);
        fs::create_directories(reference);
        const std::string bsdtar = "bsdtar -xf '" + archive + "' -C '" + reference + "'";
        ASSERT_EQ(std::system(bsdtar.c_str()), 0) << bsdtar;
        const std::string game = Path("game-" + name);
        fs::create_directories(game);
        // The job deletes a completed archive, so it gets a copy and the fixture stays for the
        // next step.
        fs::copy_file(archive, game + "/" + name + ".zip");
        log_.Clear();
        EventRecorder events;
        Thread* slot = nullptr;
        wxCriticalSection lock;
        slot = new UncompressThread({wxString::FromUTF8(game + "/" + name + ".zip")}, &events, &slot, &lock,
                                    kMessage);
        ASSERT_TRUE(Threader(&slot, &lock).Start());
        ASSERT_TRUE(PumpUntil(
            [&] {
                wxCriticalSectionLocker locker(lock);
                // Only completion is accepted; a failed job would make this wait time out.
                return events.Has(ID_UNCOMPRESS_COMPLETE) && !slot;
            },
            kWaitMs))
            << AllLines(log_);

        std::map<std::string, std::string> expected = Snapshot(reference);
        if (name == "links") {
            // "current" stays inside, but climbs after a name: a later link could move it out.
            for (const char* leaving : {"up", "absolute", "bin/deep", "current"}) {
                ASSERT_EQ(expected.count(leaving), 1u) << leaving << " is not a link in bsdtar's tree";
                expected.erase(leaving);
            }
            EXPECT_TRUE(
                HasError(log_, "Skip symbolic link leaving the folder on extracting : up -> ../outside.txt"))
                << AllLines(log_);
            EXPECT_TRUE(HasError(
                log_, "Skip symbolic link leaving the folder on extracting : absolute -> /etc/hostname"))
                << AllLines(log_);
            EXPECT_TRUE(HasError(
                log_,
                "Skip symbolic link leaving the folder on extracting : current -> ./lib/../lib/libfoo.so"))
                << AllLines(log_);
            // Read through the two-link chain libfoo.so to libfoo.so.1 to libfoo.so.1.2, so the
            // kept links must resolve.
            EXPECT_EQ(ReadFile(game + "/lib/libfoo.so"), "shared object");
            EXPECT_EQ(ReadFile(game + "/bin/data/level.txt"), "level data");
        } else {
            // Confirms bsdtar read the names as expected, so the comparison below checks more than
            // two empty trees.
            EXPECT_EQ(expected.count("Résumé 日本.txt"), 1u);
            EXPECT_EQ(expected.count("stale.txt"), 1u);
            EXPECT_EQ(expected.count("OLDDIR"), 1u);
        }
        // No archive is left in the game folder, so it must match bsdtar's tree with the refused
        // links removed.
        EXPECT_EQ(Snapshot(game), expected) << AllLines(log_);
    }
}
#endif

TEST_F(UncompressTest, StopDuringJoinEndsWithinOneBlockAndLeavesEveryPartAsDownloaded)
{
    const std::string game = Path("game");
    {
        ZipWriter zip(game + "/whole.zip");
        // Stored, so twelve blocks make each of the three parts a little over four blocks, and
        // three blocks past the first part lie inside the second part's append.
        zip.Add("big.bin", testsupport::TestServer::GenerateContent(12 * kBlock, 9), Stored());
        zip.Close();
    }
    Split(game + "/whole.zip", game + "/game.zip.001", 3);
    const std::string first = game + "/game.zip.001";
    const uint64_t firstSize = SizeOf(first);
    const uint64_t secondSize = SizeOf(game + "/game.zip.002");
    const auto parts = Snapshot(game);
    auto sizeAtStop = std::make_shared<std::atomic<uint64_t>>(0);

    // Runs on the worker thread; the shared atomic carries the size seen at the stop back to the
    // test.
    ExtractAndStop({first}, [=] {
        const uint64_t size = SizeOf(first);
        // The join grows the first part in place, so its size shows how much has been appended.
        if (size < firstSize + 3 * kBlock)
            return false;
        sizeAtStop->store(size);
        return true;
    });

    ExpectWellFormed(ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED);
    EXPECT_FALSE(events_.Has(ID_UNCOMPRESS_COMPLETE));
    // Seen between two blocks of the second part, not only once the part was appended whole.
    EXPECT_LT(sizeAtStop->load(), firstSize + secondSize);
    // What the join appended is cut off again.
    EXPECT_EQ(Snapshot(game), parts);
}

TEST_F(UncompressTest, StopDuringSizeCountEndsBeforeAnythingIsWritten)
{
    const std::string game = Path("game");
    for (const std::string name : {"a", "b"}) {
        ZipWriter zip(game + "/" + name + ".zip");
        // Six small entries in two archives; no split, so there is nothing to join.
        for (const std::string entry : {"1.txt", "2.txt", "3.txt"})
            zip.Add(name + entry, "content of " + name + entry);
        zip.Close();
    }
    // No split archive, so the first checks of the job belong to the size count.
    auto calls = std::make_shared<std::atomic<int>>(0);

    // Holds at the second check, still within the size count.
    ExtractAndStop({game + "/a.zip", game + "/b.zip"}, [=] { return ++*calls == 2; });

    ExpectWellFormed(ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED);
    // Only the start and ended records: no progress, and no entry written.
    EXPECT_EQ(events_.Events().size(), 2u);
    const std::map<std::string, std::string> untouched = {{"a.zip", ReadFile(game + "/a.zip")},
                                                          {"b.zip", ReadFile(game + "/b.zip")}};
    EXPECT_EQ(Snapshot(game), untouched);
}

TEST_F(UncompressTest, StopDuringExtractionEndsWithinOneBlockAndKeepsTheArchive)
{
    const std::string game = Path("game");
    // Sixteen blocks, compressed; the stop is requested once ten blocks are on disk.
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
    // After the stop, at most one more block is written.
    EXPECT_LE(SizeOf(target) - sizeAtStop->load(), kBlock);
    EXPECT_LT(SizeOf(target), big.size());
    // The reported progress equals the bytes actually on disk.
    EXPECT_EQ(Final().GetTotalDone(), SizeOf(target));
    // The total counts every entry, including the 13 bytes of later.txt, which is never written.
    EXPECT_EQ(Final().GetTotalSize(), big.size() + 13);
    // What was written is a correct prefix of the entry.
    EXPECT_EQ(ReadFile(target), big.substr(0, SizeOf(target)));
    EXPECT_FALSE(fs::exists(game + "/later.txt"));
    EXPECT_TRUE(fs::exists(game + "/big.zip"));
}

// Windows has no file-size limit to stand in for the full disk: not built there.
#ifndef _WIN32
// The full disk: a child process extracts under a file-size limit, so its writes stop short the
// way they do on a full disk (with SIGXFSZ ignored, a write past the limit fails with EFBIG).
const char* const kFullDiskChildName = "extract-full-disk";
const char* const kChildArchive = "BRISKO_EXTRACT_CHILD_ARCHIVE";
const char* const kChildLimit = "BRISKO_EXTRACT_CHILD_LIMIT";
const char* const kChildResult = "BRISKO_EXTRACT_CHILD_RESULT";
const int kChildMs = 120000;
// 1 MiB; the archive must stay below it while an entry unpacks to eight times as much.
const uint64_t kFileSizeLimit = 1 << 20;

std::string OwnExecutable()
{
    // The child is this same test program, started again and sent to its entry by an environment
    // variable.
    return fs::read_symlink("/proc/self/exe").string();
}

TEST_F(UncompressTest, AFullDiskIsReportedAsSuchAndARunWithRoomExtractsTheKeptArchive)
{
    const std::string game = Path("game");
    const std::string archive = game + "/game.zip";
    // Eight MiB of zeros compress far below the limit, which the assertion below checks, so only
    // the extracted file goes past it.
    const std::string zeros(8 * kFileSizeLimit, '\0');
    {
        ZipWriter zip(archive);
        zip.Add("readme.txt", "fits");
        zip.Add("zeros.bin", zeros);
        zip.Close();
    }
    ASSERT_LT(SizeOf(archive), kFileSizeLimit);
    const std::string archiveBytes = ReadFile(archive);
    const std::string result = Path("child-result.txt");
    std::map<std::string, std::string> environment = testsupport::CurrentEnvironment();
    environment["HOME"] = dir_.Path();
    environment[kChildArchive] = archive;
    environment[kChildLimit] = std::to_string(kFileSizeLimit);
    environment[kChildResult] = result;
    // Tells the child program which registered entry to run instead of the tests.
    environment[testsupport::ChildEntry::kVariable] = kFullDiskChildName;

    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({OwnExecutable()}, environment, Path("child.log")));
    ASSERT_TRUE(child.WaitForExit(kChildMs)) << ReadFile(Path("child.log"));
    ASSERT_EQ(child.ExitStatus(), 0) << ReadFile(Path("child.log"));

    // One line per event: id, code, message.
    std::istringstream report(ReadFile(result));
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 3u) << ReadFile(result);
    // The record before last must be the error record with the disk-full key.
    EXPECT_EQ(lines[lines.size() - 2], std::to_string(ID_UNCOMPRESS_STATUS) + " 30 E_DISKFULL")
        << ReadFile(result);
    EXPECT_EQ(lines.back(), std::to_string(ID_UNCOMPRESS_ENDED) + " 27 " + kMessage) << ReadFile(result);
    // The child's log names the failing entry and the system's reason for the refused write.
    EXPECT_NE(ReadFile(Path("child.log")).find("Can't write file on extracting : zeros.bin: File too large"),
              std::string::npos)
        << ReadFile(Path("child.log"));
    // The archive must be kept byte for byte, and the partly written entry must be removed.
    EXPECT_EQ(ReadFile(archive), archiveBytes);
    EXPECT_FALSE(fs::exists(game + "/zeros.bin"));

    // With room on the disk the kept archive is extracted whole.
    Extract({archive});
    ExpectWellFormed(ID_UNCOMPRESS_COMPLETE, STATUS_UNCOMPRESS_COMPLETE);
    const std::map<std::string, std::string> expected = {{"readme.txt", "fits"}, {"zeros.bin", zeros}};
    EXPECT_EQ(Snapshot(game), expected);
}

// The child of the full-disk case.
int ExtractUnderAFileSizeLimit()
{
    // Without this, passing the limit sends SIGXFSZ, whose default action ends the process;
    // ignored, the write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{};
    // Reads the current limits so that only the soft limit is lowered; the hard one stays as it
    // was.
    if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 1;
    // The parent always sets this variable; the value is parsed as a byte count.
    fileSize.rlim_cur = std::stoull(std::getenv(kChildLimit));
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 1;
    EventRecorder events;
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new UncompressThread({wxString::FromUTF8(std::getenv(kChildArchive))}, &events, &slot, &lock,
                                kMessage);
    if (!Threader(&slot, &lock).Start())
        return 1;
    // Either final event is accepted here; the parent checks which one came.
    const bool ended = PumpUntil(
        [&] {
            wxCriticalSectionLocker locker(lock);
            return (events.Has(ID_UNCOMPRESS_ENDED) || events.Has(ID_UNCOMPRESS_COMPLETE)) && !slot;
        },
        kWaitMs);
    if (!ended)
        return 1;
    std::ostringstream report;
    // One line per record: id, code and message, as the parent reads them back.
    for (const auto& event : events.Events())
        report << event.id << " " << event.status.GetCode() << " " << event.status.GetMessage().utf8_string()
               << "\n";
    WriteFile(std::getenv(kChildResult), report.str());
    return 0;
}

// Registers the child function under the name the parent puts in ChildEntry::kVariable.
const testsupport::ChildEntry kFullDiskChild(kFullDiskChildName, &ExtractUnderAFileSizeLimit);
#endif

} // namespace
