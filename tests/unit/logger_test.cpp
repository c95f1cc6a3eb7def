/*
 * These tests cover a logger that sends the static ErrorLog, WarnLog and DebugLog records to the
 * file it has opened. Each record becomes a line made of a yymmdd HH:MM:SS local stamp, a level
 * marker and the text. Each test opens a Logger in a scope and reads the file only after it is
 * destroyed. Records must reach the file while the logger lives, and none may reach it once the
 * logger is gone. Records from worker threads must arrive either when this thread pumps events or
 * at the logger's destruction. The last test re-runs this executable as a child to cover records
 * still queued at program exit.
 */
#include "Pindle/log/logger"
#include "platform/UserFolders.h"
#include "tests/support/ChildEntry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// The pattern is a two-digit year, month and day, a space, then the time, for example "240307
// 14:05:09". As the only group, it becomes match[1].
const char* const kStampPattern = R"((\d{6} \d{2}:\d{2}:\d{2}))";
const int kFlushTimeoutMs = 5000;

// std::getline drops each line feed and yields no empty entry after a trailing one, so "a\nb\n"
// gives two lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Checks that `line` is "<stamp><marker><text>" with a local time stamp taken between
// `before` and `after` (to the second).
void ExpectRecord(const std::string& line, const std::string& marker, const std::string& text,
                  const wxDateTime& before, const wxDateTime& after)
{
    // The pattern is anchored at both ends. Group 2 takes everything after the stamp, which must
    // be exactly the marker and the text.
    const std::regex shape(std::string("^") + kStampPattern + "(.*)$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << "line: " << line;
    EXPECT_EQ(match[2].str(), marker + text);
    wxDateTime stamp;
    wxString::const_iterator end;
    ASSERT_TRUE(stamp.ParseFormat(wxString(match[1].str()), "%y%m%d %H:%M:%S", &end)) << match[1].str();
    // Stamps carry whole seconds, so the lower bound is cut down to its second. Otherwise a call
    // at 10:00:00.700 stamped 10:00:00 would count as too early.
    wxDateTime from = before;
    from.SetMillisecond(0);
    EXPECT_TRUE(stamp.IsBetween(from, after))
        << "stamp " << match[1].str() << " is not the local time of the call";
}

TEST(LoggerTest, EachLevelWritesStampMarkerAndText)
{
    TempDir dir;
    // The name only looks like a date. FileName must give back the full path unchanged.
    const std::string path = dir.File("2024-03-07.log");
    const wxDateTime before = wxDateTime::Now();
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(path));
        EXPECT_TRUE(logger.IsOpen());
        EXPECT_EQ(logger.FileName(), path);
        Logger::ErrorLog("an error");
        Logger::WarnLog("a warning");
        Logger::DebugLog("a debug record with [brackets] and 100%");
    }
    const wxDateTime after = wxDateTime::Now();
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    // The last record ends with a line feed, and no carriage return appears anywhere in the file.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    ExpectRecord(lines[0], "[E] ", "an error", before, after);
    ExpectRecord(lines[1], "[W] ", "a warning", before, after);
    ExpectRecord(lines[2], "[D] ", "a debug record with [brackets] and 100%", before, after);
}

TEST(LoggerTest, EmbeddedLineFeedContinuesWithoutPrefix)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    const wxDateTime before = wxDateTime::Now();
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(path));
        // After the embedded line feed, the rest of the text continues on the next line without a
        // stamp or marker.
        Logger::ErrorLog("Initialisation failed.\n detail(3) : Invalid code of http accessor : x [7]");
    }
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    ExpectRecord(lines[0], "[E] ", "Initialisation failed.", before, wxDateTime::Now());
    EXPECT_EQ(lines[1], " detail(3) : Invalid code of http accessor : x [7]");
}

TEST(LoggerTest, NonAsciiTextIsWrittenAsUtf8)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(path));
        Logger::WarnLog(wxString::FromUTF8("Größe \xE2\x9C\x93"));
    }
    const std::string text = ReadFile(path);
    // The literal is split because "\x9Fe" would otherwise be read as a single hex escape that
    // swallows the e.
    EXPECT_NE(text.find("[W] Gr\xC3\xB6\xC3\x9F"
                        "e \xE2\x9C\x93\n"),
              std::string::npos)
        << text;
}

TEST(LoggerTest, RunsOnTheSameDayAppendToOneFile)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    {
        Logger first;
        ASSERT_TRUE(first.Open(path));
        Logger::ErrorLog("first run");
    }
    {
        // The second logger on the same path appends, so the first run's line stays first.
        Logger second;
        ASSERT_TRUE(second.Open(path));
        Logger::ErrorLog("second run");
    }
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[E] first run"), std::string::npos);
    EXPECT_NE(lines[1].find("[E] second run"), std::string::npos);
}

TEST(LoggerTest, SecondOpenIsRefusedAndTheFirstFileStaysInUse)
{
    TempDir dir;
    const std::string firstPath = dir.File("first.log");
    const std::string secondPath = dir.File("second.log");
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(firstPath));
        // A second Open on an open logger returns false, never creates the second file, and leaves
        // the first file receiving records.
        EXPECT_FALSE(logger.Open(secondPath));
        EXPECT_EQ(logger.FileName(), firstPath);
        Logger::ErrorLog("after the second open");
    }
    EXPECT_NE(ReadFile(firstPath).find("[E] after the second open"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(secondPath));
}

TEST(LoggerTest, UnopenableFileLeavesTheLoggerClosedAndLoggingHarmless)
{
    TempDir dir;
    // A regular file as the folder cannot be written through, whoever runs the test.
    testsupport::WriteFile(dir.File("not-a-folder"), "x");
    const std::string path = dir.File("not-a-folder/day.log");
    Logger logger;
    EXPECT_FALSE(logger.Open(path));
    EXPECT_FALSE(logger.IsOpen());
    // With no file open, logging must neither fail nor create the path.
    Logger::ErrorLog("goes to the default target");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LoggerTest, RecordsAfterTheLoggerIsGoneDoNotReachTheFile)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(path));
        Logger::ErrorLog("while open");
    }
    // This record comes after the logger's destruction, so it must not be appended to the file.
    Logger::ErrorLog("after close");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("while open"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST(LoggerTest, WorkerRecordsReachTheFileWhenTheGuiThreadFlushes)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    const wxDateTime before = wxDateTime::Now();
    Logger logger;
    ASSERT_TRUE(logger.Open(path));
    // The worker's record is only queued. PumpUntil processes events on this thread for up to
    // kFlushTimeoutMs until the text shows up in the file.
    std::thread worker([] { Logger::WarnLog("from a worker"); });
    worker.join();
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return ReadFile(path).find("from a worker") != std::string::npos; }, kFlushTimeoutMs));
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 1u);
    ExpectRecord(lines[0], "[W] ", "from a worker", before, wxDateTime::Now());
}

TEST(LoggerTest, WorkerRecordsStillQueuedWhenTheLoggerGoesFirstReachTheFile)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(path));
        // The worker is joined and the logger destroyed without any pumping, so the queued record
        // has to be written during destruction.
        std::thread worker([] { Logger::ErrorLog("last words of a worker"); });
        worker.join();
    }
    EXPECT_NE(ReadFile(path).find("[E] last words of a worker"), std::string::npos);
}

const char* const kShutdownChildName = "worker-record-at-shutdown";
const char* const kShutdownLogVariable = "BRISKO_TEST_DAY_LOG";
const int kChildWaitMs = 30000;

// A program's end in its real order: a worker logs while the program winds down; then the
// toolkit's clean-up runs (it deletes the active log target), and only after it are the
// application's services, the logger among them, destroyed.
int LogFromAWorkerAndEnd()
{
    // Destroyed after main() returns, that is after the toolkit's clean-up, like the
    // application's services.
    static Logger logger;
    // A missing variable or a failed open returns 1, which the parent sees as a nonzero exit
    // status.
    const char* path = std::getenv(kShutdownLogVariable);
    if (!path || !logger.Open(path))
        return 1;
    Logger::ErrorLog("main thread before the end");
    // The worker's record is still queued when main returns. It may only reach the file when the
    // static logger is destroyed.
    std::thread worker([] { Logger::ErrorLog("last words of a worker"); });
    worker.join();
    return 0;
}
// This pairs the name with the function. The test below puts the name into the child's environment
// under ChildEntry::kVariable to choose it.
const testsupport::ChildEntry kShutdownChild(kShutdownChildName, &LogFromAWorkerAndEnd);

TEST(LoggerTest, WorkerRecordsQueuedAtTheProgramsEndReachTheFile)
{
    TempDir dir;
    const std::string path = dir.File("day.log");
    auto environment = testsupport::CurrentEnvironment();
    environment[testsupport::ChildEntry::kVariable] = kShutdownChildName;
    environment[kShutdownLogVariable] = path;
    // Removing DISPLAY starts the child without that variable, whatever this process has.
    environment.erase("DISPLAY");
    testsupport::ChildProcess child;
    // The child is this test executable itself, and its output goes to output.txt.
    ASSERT_TRUE(child.Start({UserFolders::ExecutablePath().utf8_string()}, environment, dir.File("output.txt")));
    ASSERT_TRUE(child.WaitForExit(kChildWaitMs));
    EXPECT_EQ(child.ExitStatus(), 0) << ReadFile(dir.File("output.txt"));
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u) << ReadFile(path) << "\nstandard error:\n"
                                << ReadFile(dir.File("output.txt"));
    EXPECT_NE(lines[0].find("[E] main thread before the end"), std::string::npos);
    EXPECT_NE(lines[1].find("[E] last words of a worker"), std::string::npos);
    // The worker's words must not appear in the child's captured output, only in the day log.
    EXPECT_EQ(ReadFile(dir.File("output.txt")).find("last words"), std::string::npos);
}

}  // namespace
