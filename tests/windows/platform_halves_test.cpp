// The Windows halves of the platform layer against the system's own services (run under Wine
// in the cross build).
#include "app/ProcessFinder.h"
#include "app/RerunProtector.h"
#include "download/ExtractionFailure.h"
#include "download/JobArchive.h"
#include "platform/DesktopShortcut.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/NativePath.h"
#include "platform/PositionalFile.h"
#include "platform/ProgramLauncher.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"
#include "seed/Base64.h"
#include "seed/CCryptoAPIHelper.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A fresh folder under the system's temporary folder, removed with what it holds.
class TempFolder
{
  public:
    // GetTempPathW returns a path that ends in a backslash, so the name is appended directly; the
    // process id and tick count keep runs apart. Return values are not checked.
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, base);
        path_ = wxString(base) + wxString::Format("brisko-halves-%lu-%lu", ::GetCurrentProcessId(), ::GetTickCount());
        ::CreateDirectoryW(path_.wc_str(), nullptr);
    }
    // Removes the folder with everything left in it, even after a failed assertion.
    ~TempFolder() { wxFileName::Rmdir(path_, wxPATH_RMDIR_RECURSIVE); }
    // Copies are deleted so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // File("") yields the folder with a trailing backslash, which the tests below use as the
    // folder path itself.
    wxString File(const wxString& name) const { return path_ + "\\" + name; }

  private:
    wxString path_;
};

wxString UniqueName(const char* what)
{
    // Process id and tick count make names that concurrent or repeated runs do not share.
    return wxString::Format("brisko-%s-%lu-%lu", what, ::GetCurrentProcessId(), ::GetTickCount());
}

void WriteText(const wxString& path, const std::string& bytes)
{
    // Binary mode, so the bytes land unchanged; a failed open ends this helper through ASSERT_NE
    // but not the calling test.
    FILE* file = ::_wfopen(path.wc_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Characters outside any ANSI code page: a name that went through a narrow string would lose them.
const wchar_t* const kWideNames[] = {L"plain.bin", L"\u03a9mega \u00fc.bin", L"\u30b2\u30fc\u30e0.bin"};

TEST(WindowsNativePath, TheStandardLibraryAndTheToolkitReachTheSameFile)
{
    TempFolder temp;
    for (const wchar_t* wide : kWideNames) {
        const wxString name(wide);
        SCOPED_TRACE(name.utf8_str().data());
        const wxString path = temp.File(name);
        {
            // Writes through the standard library with the path NativePath::Of gives, then checks
            // through the toolkit and _wfopen that the same file was reached.
            std::ofstream out(NativePath::Of(path), std::ios::binary);
            ASSERT_TRUE(out.good());
            out << "bytes\n";
        }
        EXPECT_TRUE(wxFileName::FileExists(path));
        FILE* file = ::_wfopen(path.wc_str(), L"rb");
        ASSERT_NE(file, nullptr);
        char read[16] = {};
        const size_t got = std::fread(read, 1, sizeof read, file);
        std::fclose(file);
        EXPECT_EQ(std::string(read, got), "bytes\n");
    }
    std::vector<std::wstring> listed;
    // The listing compares wide native names, so a name that lost characters on the way would not
    // be found.
    for (const auto& entry : std::filesystem::directory_iterator(NativePath::Of(temp.File(""))))
        listed.push_back(entry.path().filename().native());
    for (const wchar_t* wide : kWideNames)
        EXPECT_NE(std::find(listed.begin(), listed.end(), std::wstring(wide)), listed.end());
}

TEST(WindowsJobArchive, PartsOfASplitArchiveAreFoundUnderNamesOutsideTheCodePage)
{
    // Part numbers are appended to this base, giving names such as "... .zip.001"; the name holds
    // characters outside any ANSI code page.
    const wxString base = wxString(L"\u30b2\u30fc\u30e0 \u03a9.zip.");
    struct Case
    {
        const char* what;
        std::vector<const char*> further;
        size_t files;
        bool gap;
    };
    const Case cases[] = {
        {"no further part", {}, 1, false},
        {"every part", {"002", "003"}, 3, false},
        {"a gap before the last part", {"002", "004"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        WriteText(temp.File(base + "001"), "first");
        for (const char* number : c.further)
            WriteText(temp.File(base + number), "more");
        if (c.gap) {
            // Parts 002 and 004 without 003 make the constructor throw ExtractionFailure.
            EXPECT_THROW(JobArchive archive(temp.File(base + "001")), ExtractionFailure);
            continue;
        }
        const JobArchive archive(temp.File(base + "001"));
        EXPECT_EQ(archive.Files().size(), c.files);
        // Only the further parts count as bytes to join: with 3 parts of which two hold "more",
        // that is 2 * 4 = 8.
        EXPECT_EQ(archive.JoinBytes(), (c.files - 1) * std::string("more").size());
    }
}

// The joined first part stays open until the job ends, and the job removes its archives before
// that: the name must go although the file is open, as it does on Linux.
TEST(WindowsJobArchive, AJoinedArchiveIsRemovedWhileItsFirstPartIsStillOpen)
{
    TempFolder temp;
    const wxString first = temp.File("Content.zip.001");
    WriteText(first, "first");
    WriteText(temp.File("Content.zip.002"), "second");
    {
        JobArchive archive(first);
        const size_t kBlock = 4;
        // A block of 4 bytes is smaller than the 6-byte second part, so the join takes more than
        // one block; the first part then holds "firstsecond", 11 bytes.
        archive.Join([] {}, kBlock);
        EXPECT_EQ(std::filesystem::file_size(NativePath::Of(first)), std::string("firstsecond").size());
        // Remove runs while the archive object, and so the open first part, is still in scope.
        archive.Remove();
    }
    EXPECT_FALSE(wxFileExists(first));
    EXPECT_FALSE(wxFileExists(temp.File("Content.zip.002")));
}

TEST(WindowsRerunProtector, SecondHolderIsRefusedUntilTheFirstIsGone)
{
    const wxString name = UniqueName("lock");
    auto first = std::make_unique<RerunProtector>();
    ASSERT_TRUE(first->TakeLock(name));
    RerunProtector second;
    EXPECT_FALSE(second.TakeLock(name));
    RerunProtector other;
    EXPECT_TRUE(other.TakeLock(name + "-other"));
    // Destroying the first holder releases the lock, after which the refused holder succeeds on a
    // second try.
    first.reset();
    EXPECT_TRUE(second.TakeLock(name));
}

TEST(WindowsRerunProtector, TheLockIsTheNamedMutexOfItsGlobalName)
{
    const wxString name = UniqueName("mutex");
    RerunProtector protector;
    ASSERT_TRUE(protector.TakeLock(name));
    // SYNCHRONIZE is enough to open an existing mutex by name; the handle is closed at once so
    // this test does not keep the mutex alive.
    HANDLE seen = ::OpenMutexW(SYNCHRONIZE, FALSE, RerunProtector::FullName(name).wc_str());
    EXPECT_NE(seen, nullptr) << "no mutex named " << RerunProtector::FullName(name);
    if (seen)
        ::CloseHandle(seen);
}

TEST(WindowsRegistryStore, ValuesWrittenAreReadBackThroughANewlyOpenedKey)
{
    // A unique key under the current user, so runs do not see each other's values.
    const wxString path = "Software\\Brisko Tests\\" + UniqueName("key");
    const RegistryStore store;
    {
        const auto key = store.CreateKey(RegistryStore::Root::CurrentUser, path + "\\Sub");
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->SetString("DisplayName", wxString::FromUTF8("Quorlan \xc3\xa9t\xc3\xa9")));
        // The empty name sets the key's default value.
        EXPECT_TRUE(key->SetString("", "\"C:\\Games\\run.exe\" \"%1\""));
        // Writing DisplayName again replaces the first value, so only "Quorlan" is expected back.
        EXPECT_TRUE(key->SetString("DisplayName", "Quorlan"));
    }
    // Doubled separators and another letter case name the same key.
    const auto again = store.OpenKey(RegistryStore::Root::CurrentUser, path + "\\\\SUB\\");
    ASSERT_NE(again, nullptr);
    wxString value;
    // Value names are matched regardless of letter case.
    ASSERT_TRUE(again->GetString("displayname", &value));
    EXPECT_EQ(value, "Quorlan");
    ASSERT_TRUE(again->GetString("", &value));
    EXPECT_EQ(value, "\"C:\\Games\\run.exe\" \"%1\"");
    EXPECT_FALSE(again->GetString("Publisher", &value));
    const std::vector<std::pair<wxString, wxString>> expected = {{"DisplayName", "Quorlan"},
                                                                 {"", "\"C:\\Games\\run.exe\" \"%1\""}};
    std::vector<std::pair<wxString, wxString>> values = again->Values();
    // Both lists are sorted before comparing so the order Values returns does not matter.
    std::sort(values.begin(), values.end());
    std::vector<std::pair<wxString, wxString>> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted);

    EXPECT_EQ(store.OpenKey(RegistryStore::Root::CurrentUser, path + "\\Missing"), nullptr);
    // A path made only of separators names no key, so creation fails.
    EXPECT_EQ(store.CreateKey(RegistryStore::Root::CurrentUser, "\\\\"), nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Brisko Tests\\" + path.AfterLast('\\').ToStdWstring()).c_str());
}

TEST(WindowsProcessFinder, FindsThisProgramAndNotACopyOfItUnderAnotherName)
{
    const wxString self = UserFolders::ExecutablePath();
    ASSERT_FALSE(self.empty());
    ProcessFinder finder;
    // The running test program is found and its process id is that of this process.
    EXPECT_EQ(finder.FindRunning(self, ProcessFinder::MODE_SKIP_UNOPENED), ProcessFinder::RESULT_RUNNING);
    EXPECT_EQ(finder.FoundProcessId(), ::GetCurrentProcessId());

    // Same name, another file: not running.
    TempFolder temp;
    // The copy has the same file name as the program but is a different file, so no running
    // process matches it.
    const wxString copy = temp.File(wxFileName(self).GetFullName());
    // FALSE lets CopyFileW overwrite a file of the same name.
    ASSERT_TRUE(::CopyFileW(self.wc_str(), copy.wc_str(), FALSE));
    EXPECT_EQ(ProcessFinder().FindRunning(copy, ProcessFinder::MODE_SKIP_UNOPENED), ProcessFinder::RESULT_NOT_RUNNING);
    EXPECT_EQ(ProcessFinder().FindRunning(temp.File("missing.exe"), ProcessFinder::MODE_SKIP_UNOPENED),
              ProcessFinder::RESULT_NO_FILE);
}

TEST(WindowsUserFolders, KnownFoldersAreAbsoluteAndTheProgramFolderIsThe32BitOne)
{
    for (const wxString& folder : {UserFolders::HomeFolder(), UserFolders::DataHome(), UserFolders::ConfigHome(),
                                   UserFolders::DesktopFolder(), UserFolders::ProgramsFolder()}) {
        EXPECT_TRUE(wxFileName(folder).IsAbsolute()) << folder;
        // No known folder ends in a backslash.
        EXPECT_FALSE(folder.EndsWith("\\")) << folder;
    }
    EXPECT_TRUE(UserFolders::ProgramsFolder().EndsWith("Program Files (x86)")) << UserFolders::ProgramsFolder();
    EXPECT_TRUE(UserFolders::DataHome().EndsWith("ProgramData")) << UserFolders::DataHome();
    EXPECT_EQ(UserFolders::ExecutableName(), "windows_platform_halves_test");
}

TEST(WindowsPositionalFile, WritesLandAtTheirOffsetsByteForByte)
{
    TempFolder temp;
    const wxString path = temp.File("part.bin");
    PositionalFile file;
    ASSERT_TRUE(file.Open(path));
    // Line ends and a Ctrl-Z pass unchanged: no text mode anywhere.
    const std::string tail = std::string("\r\n\n\x1a\0end", 8);
    // Writing at offset 10 first leaves bytes 5 to 9 unwritten; they read back as zeros once
    // "head\n" fills 0 to 4, and the length is 10 + 8 = 18.
    EXPECT_EQ(file.WriteAt(10, tail.data(), tail.size()), tail.size());
    EXPECT_EQ(file.WriteAt(0, "head\n", 5), 5u);
    EXPECT_EQ(file.Length(), 18);
    std::string back(18, '?');
    EXPECT_EQ(file.ReadAt(0, &back[0], back.size()), back.size());
    EXPECT_EQ(back, std::string("head\n\0\0\0\0\0", 10) + tail);
    // Only offsets 16 and 17 exist, so a 10-byte read from 16 returns 2.
    EXPECT_EQ(file.ReadAt(16, &back[0], 10), 2u);
    EXPECT_TRUE(file.Truncate(4));
    EXPECT_EQ(file.Length(), 4);
    EXPECT_TRUE(file.DataSync());
    const std::optional<FileIdentity> written = file.Identity();
    ASSERT_TRUE(written);
    // The identity of the open file equals the one looked up by path.
    EXPECT_EQ(written, FileIdentity::Of(path.wc_str()));
    file.Close();
    EXPECT_FALSE(file.Identity());
    // After Close the file has no identity, but SyncPath can still sync the path by the identity
    // saved before; a missing path fails.
    EXPECT_TRUE(PositionalFile::SyncPath(path, *written));
    EXPECT_FALSE(PositionalFile::SyncPath(temp.File("missing"), *written));
    // A write on a closed file writes nothing and reports kOther.
    EXPECT_EQ(file.WriteAt(0, "x", 1), 0u);
    EXPECT_EQ(file.LastError(), PositionalFile::Error::kOther);
}

TEST(WindowsFileIdentity, ANameIsRemovedOnlyWhileItStandsForTheSameFile)
{
    TempFolder temp;
    const wxString path = temp.File("archive.zip");
    WriteText(path, "first");
    const std::optional<FileIdentity> first = FileIdentity::Of(path.wc_str());
    ASSERT_TRUE(first);
    const wxString link = temp.File("hard-link.zip");
    ASSERT_TRUE(::CreateHardLinkW(link.wc_str(), path.wc_str(), nullptr));
    // A hard link is the same file, so its identity equals the original's.
    EXPECT_EQ(FileIdentity::Of(link.wc_str()), first);

    ASSERT_TRUE(::DeleteFileW(path.wc_str()));
    WriteText(path, "replaced");
    // The path now names a new file, so RemoveIfSame refuses and the file stays.
    EXPECT_FALSE(first->RemoveIfSame(path.wc_str()));
    EXPECT_TRUE(wxFileExists(path));
    // The link still names the first file and is removed, here through the narrow UTF-8 form of
    // its path.
    EXPECT_TRUE(first->RemoveIfSame(link.utf8_string().c_str()));
    EXPECT_FALSE(wxFileExists(link));
    EXPECT_FALSE(FileIdentity::Of(temp.File("missing").wc_str()));
}

TEST(WindowsFileDescriptor, FreshFilesAndReadsAreBinary)
{
    TempFolder temp;
    const wxString path = temp.File("joined.bin");
    WriteText(path, "old contents that must go");
    {
        // CreateFresh replaces the 25 bytes already there: the size read back is the 5 written.
        FileDescriptor fresh = FileDescriptor::CreateFresh(path.wc_str(), 0644);
        ASSERT_TRUE(fresh.IsOpen());
        EXPECT_TRUE(fresh.WriteAll("a\r\nb\n", 5));
        EXPECT_EQ(fresh.Close(), 0);
    }
    FileDescriptor in = FileDescriptor::OpenNoFollow(path.wc_str(), O_RDONLY);
    ASSERT_TRUE(in.IsOpen());
    uint64_t size = 0;
    ASSERT_TRUE(in.Size(&size));
    EXPECT_EQ(size, 5u);
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 5);
    // "\r\n" and "\n" come back unchanged, so neither writing nor reading uses text mode.
    EXPECT_EQ(std::string(buffer, 5), "a\r\nb\n");
}

TEST(WindowsProgramLauncher, ImagesAreProgramsAndMissingFilesAreNotStarted)
{
    TempFolder temp;
    EXPECT_TRUE(ProgramLauncher::IsProgram(UserFolders::ExecutablePath()));
    const wxString text = temp.File("readme.txt");
    WriteText(text, "MX not an image");
    // A text file is not taken as a program.
    EXPECT_FALSE(ProgramLauncher::IsProgram(text));
    ProgramLauncher launcher;
    // The program file does not exist, so nothing is started and the error text names the cause.
    EXPECT_FALSE(launcher.Start(temp.File("setup.exe"), temp.File("")));
    EXPECT_TRUE(launcher.GetLastError().StartsWith("Program not found : ")) << launcher.GetLastError();
}

TEST(WindowsProgramLauncher, StartsAProgramInItsOwnFolderWithoutWaiting)
{
    TempFolder temp;
    // cmd.exe writes the folder it was started in, then renames the marker into place, so a
    // marker that is there is complete.
    const wxString script = temp.File("setup.cmd");
    WriteText(script, "@cd > started.tmp\r\n@ren started.tmp started.txt\r\n");
    const wxString marker = temp.File("started.txt");
    // The watch is armed before Start, so a rename that happens quickly is still caught.
    HANDLE change = ::FindFirstChangeNotificationW(temp.File("").wc_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    ProgramLauncher launcher;
    ASSERT_TRUE(launcher.Start(script, temp.File(""))) << launcher.GetLastError();
    // The program runs on its own: wait for the folder to change, with a bound.
    const DWORD kBoundMs = 30000;
    const DWORD start = ::GetTickCount();
    // Unsigned tick subtraction keeps the bound right across a counter wrap;
    // FindNextChangeNotification re-arms the watch after each change, and a timeout or failure
    // ends the loop.
    while (!wxFileExists(marker) && ::GetTickCount() - start < kBoundMs) {
        if (::WaitForSingleObject(change, kBoundMs) != WAIT_OBJECT_0 || !::FindNextChangeNotification(change))
            break;
    }
    ::FindCloseChangeNotification(change);
    ASSERT_TRUE(wxFileExists(marker));
    FILE* file = ::_wfopen(marker.wc_str(), L"rb");
    ASSERT_NE(file, nullptr);
    char folder[MAX_PATH * 3] = {};
    // At most size - 1 bytes are read, so the zeroed buffer stays NUL-terminated.
    const size_t got = std::fread(folder, 1, sizeof folder - 1, file);
    std::fclose(file);
    // cd prints the folder without a trailing backslash, so the expected folder drops it and
    // letter case is ignored.
    EXPECT_TRUE(wxString::FromUTF8(folder, got).Trim().IsSameAs(temp.File("").BeforeLast('\\'), false))
        << folder;
}

TEST(WindowsDesktopShortcut, TheShellReadsBackTargetArgumentsAndFolder)
{
    TempFolder temp;
    const wxString target = temp.File("Game Folder\\launcher.exe");
    const DesktopShortcut shortcut("Game Start", target, {"-lang", "pt BR", "say \"hi\""});
    // Saving under a ".desktop" name writes a ".lnk" file instead and no ".desktop" file.
    ASSERT_EQ(shortcut.Save(temp.File("Game Start.desktop")), 0);
    const wxString link = temp.File("Game Start.lnk");
    ASSERT_TRUE(wxFileExists(link));
    EXPECT_FALSE(wxFileExists(temp.File("Game Start.desktop")));

    // COM must be initialised on this thread before the shell link object can be created.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* shell = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(&shell))));
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Load(link.wc_str(), STGM_READ)));
    wchar_t text[INFOTIPSIZE] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment variables.
    EXPECT_TRUE(SUCCEEDED(shell->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)));
    EXPECT_TRUE(wxString(text).IsSameAs(target, false)) << wxString(text);
    EXPECT_TRUE(SUCCEEDED(shell->GetArguments(text, INFOTIPSIZE)));
    // An argument with a space is quoted, and inner quotes are escaped with backslashes.
    EXPECT_EQ(wxString(text), "-lang \"pt BR\" \"say \\\"hi\\\"\"");
    EXPECT_TRUE(SUCCEEDED(shell->GetWorkingDirectory(text, MAX_PATH)));
    // The working folder is the folder holding the target.
    EXPECT_TRUE(wxString(text).IsSameAs(temp.File("Game Folder"), false)) << wxString(text);
    file->Release();
    shell->Release();
    ::CoUninitialize();
}

TEST(WindowsCollectorKey, TheKeyIsImportedIntoTheSystemsContainerAndTheContainerGoesWithTheHelper)
{
    // The helper may create the container and deletes it when it goes out of scope.
    const uint32_t options = CCryptoAPIHelper::OPTION_CREATE_CONTAINER | CCryptoAPIHelper::OPTION_DELETE_CONTAINER;
    const wxString container = UniqueName("container");
    const std::string text = Base64Decode(BRISKO_TEST_COLLECTOR_KEY);
    std::vector<uint8_t> blob(text.begin(), text.end());
    int32_t provider = -1;
    {
        CCryptoAPIHelper helper(options);
        ASSERT_TRUE(helper.AcquireContext(container));
        // The provider is kept so the container can be looked up in the same provider after the
        // helper is gone.
        provider = helper.ProviderIndex();
        EXPECT_TRUE(CCryptoAPIHelper::ContainerExists(container, provider));
        EXPECT_TRUE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size())));
        EXPECT_NE(helper.ExchangeKey(), nullptr);
        // A blob the system refuses is refused.
        std::vector<uint8_t> bad = blob;
        // Changing the first byte gives a blob the system does not accept.
        bad[0] = 0x07;
        EXPECT_FALSE(helper.ImportKey(bad.data(), static_cast<uint32_t>(bad.size())));
    }
    // The container left with the helper's destructor.
    EXPECT_FALSE(CCryptoAPIHelper::ContainerExists(container, provider));
    // Without leave to create one, a missing container cannot be had.
    CCryptoAPIHelper reader(0);
    // With no options the helper may not create the container, so acquiring a missing one fails
    // with the recorded error code.
    EXPECT_FALSE(reader.AcquireContext(container));
    EXPECT_EQ(reader.LastError(), 0x80090016u);
}

} // namespace

int main(int argc, char** argv)
{
    // The toolkit is initialised before any test runs and cleaned up when main returns.
    wxInitializer toolkit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
