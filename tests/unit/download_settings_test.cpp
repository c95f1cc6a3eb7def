// The player's settings file in the work folder: what a start-up reads from it, and how a choice
// is written.
#include "download/DownloadSettings.h"
#include "download/SpeedLimiter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// 2^20 = 1048576 bytes. The steps are multiples of it, so the "valid step" case below spells 5 *
// kMiB as the literal 5242880.
const uint64_t kMiB = 1 << 20;
// Load's log lines are compared whole, level tag included, so each text must match what Load
// writes character for character.
const char kUnreadable[] = "[E] Fail to read the download settings, the speed stays unlimited";
const char kMissing[] = "[D] No download settings yet, the speed stays unlimited";
const char kUnknown[] = "[E] Unknown speed limit in the download settings, the speed stays unlimited";

// The settings file takes the resume record's folder and only swaps the file name for
// settings.json.
TEST(DownloadSettings, LivesNextToTheResumeRecord)
{
    using testsupport::Native;
    EXPECT_EQ(DownloadSettings::PathNextTo(Native("/data/Orvane/brisko/abc/resumer.xml")),
              Native("/data/Orvane/brisko/abc/settings.json"));
}

// Unlimited comes first and the byte limits follow in descending order; the list is compared
// whole, so a new step means changing this expectation.
TEST(DownloadSettings, StepsAreUnlimitedThenWholeMegabytesFromTheFastestDown)
{
    const std::vector<uint64_t> expected = {
        SpeedLimiter::kUnlimited, 50 * kMiB, 20 * kMiB, 10 * kMiB, 5 * kMiB, 2 * kMiB, 1 * kMiB};
    EXPECT_EQ(DownloadSettings::SpeedSteps(), expected);
}

// Two thousand unclosed brackets: the expected outcome is an unreadable file that logs
// kUnreadable, not a failure of the test.
const std::string kDeepNesting(2000, '[');

// One row of the load table: the file's text, the limit expected after Load, and the single log
// line expected.
struct LoadCase
{
    const char* name;
    const char* content; // nullptr: no file at all
    uint64_t limit;
    const char* logged; // nullptr: nothing logged
};

TEST(DownloadSettings, LoadReadsAStepAndFallsBackToUnlimitedOtherwise)
{
    const LoadCase cases[] = {
        {"missing file", nullptr, SpeedLimiter::kUnlimited, kMissing},
        {"valid step", R"({"speed_limit": 5242880})", 5 * kMiB, nullptr},
        {"unlimited", R"({ "speed_limit" : 0 })", SpeedLimiter::kUnlimited, nullptr},
        {"largest step", R"({"speed_limit": 52428800, "other": true})", 50 * kMiB, nullptr},
        {"empty file", "", SpeedLimiter::kUnlimited, kUnreadable},
        {"cut short", R"({"speed_limit": 52428)", SpeedLimiter::kUnlimited, kUnreadable},
        {"not JSON", "speed_limit=5242880", SpeedLimiter::kUnlimited, kUnreadable},
        {"trailing garbage", R"({"speed_limit": 1048576} x)", SpeedLimiter::kUnlimited, kUnreadable},
        {"array root", "[1048576]", SpeedLimiter::kUnlimited, kUnreadable},
        {"member missing", R"({"limit": 1048576})", SpeedLimiter::kUnlimited, kUnreadable},
        {"text value", R"({"speed_limit": "1048576"})", SpeedLimiter::kUnlimited, kUnreadable},
        {"negative value", R"({"speed_limit": -1048576})", SpeedLimiter::kUnlimited, kUnreadable},
        {"fraction", R"({"speed_limit": 1048576.5})", SpeedLimiter::kUnlimited, kUnreadable},
        {"deep nesting", kDeepNesting.c_str(), SpeedLimiter::kUnlimited, kUnreadable},
        {"unknown step", R"({"speed_limit": 3000000})", SpeedLimiter::kUnlimited, kUnknown},
        {"decimal megabytes", R"({"speed_limit": 5000000})", SpeedLimiter::kUnlimited, kUnknown},
    };
    // Each case gets a fresh folder, so a file written for one case never leaks into the next, and
    // the "missing file" case really has none.
    for (const LoadCase& c : cases) {
        TempDir temp;
        const std::string path = temp.File("settings.json");
        if (c.content)
            WriteFile(path, c.content);
        DownloadSettings settings(path);
        // A non-default limit is set first, so each fallback case shows that Load overwrites it
        // with unlimited instead of keeping the earlier value.
        settings.SetSpeedLimit(2 * kMiB);
        // The capture starts just before Load, so only Load's own lines are compared.
        LogCapture log;
        settings.Load();
        EXPECT_EQ(settings.GetSpeedLimit(), c.limit) << c.name;
        const std::vector<std::string> lines = log.Lines();
        // A load logs at most one line. A well-formed integer that is not a step, such as 3000000
        // or 5000000, gets kUnknown; anything else malformed gets kUnreadable.
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{};
        EXPECT_EQ(lines, expected) << c.name;
    }
}

// The file starts out garbled, so every pass checks that Save replaces the old text outright and
// writes two-space-indented JSON ending in a newline.
TEST(DownloadSettings, SaveWritesTheChoiceAtomicallyAndReadsBack)
{
    TempDir temp;
    const std::string path = temp.File("settings.json");
    WriteFile(path, "garbled from an earlier crash");
    for (uint64_t limit : DownloadSettings::SpeedSteps()) {
        DownloadSettings settings(path);
        settings.SetSpeedLimit(limit);
        ASSERT_TRUE(settings.Save()) << limit;
        EXPECT_EQ(ReadFile(path), "{\n  \"speed_limit\" : " + std::to_string(limit) + "\n}\n");
        // Nothing but the settings file is left in the folder.
        std::vector<std::string> names;
        // Listing the folder after each save checks that the temporary file used for the atomic
        // write was renamed away or removed.
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << limit;

        // A fresh instance reads the value back, and nothing is logged for a valid step.
        DownloadSettings again(path);
        LogCapture log;
        again.Load();
        EXPECT_EQ(again.GetSpeedLimit(), limit);
        EXPECT_TRUE(log.Lines().empty());
    }
}

// When the folder is missing, the save fails before anything is created and the temporary folder
// stays empty.
TEST(DownloadSettings, AFailedSaveLeavesNoTemporaryFile)
{
    TempDir temp;
    DownloadSettings missingFolder(temp.File("gone/settings.json"));
    missingFolder.SetSpeedLimit(kMiB);
    EXPECT_FALSE(missingFolder.Save());
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));

    // The rename cannot replace a folder: the temporary file must go again.
    std::filesystem::create_directories(temp.File("settings.json/inside"));
    // settings.json is now a non-empty folder, so the final rename fails after the temporary file
    // was written.
    DownloadSettings blocked(temp.File("settings.json"));
    blocked.SetSpeedLimit(kMiB);
    EXPECT_FALSE(blocked.Save());
    // Only the blocking folder may remain, which shows the temporary file was deleted after the
    // failed rename.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

} // namespace
