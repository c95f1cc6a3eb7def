// Text formats of the download window and the folder-text rules; no display needed.
#include "config/Installer.h"
#include "config/Window.h"
#include "tests/support/TestSupport.h"
#include "ui/DownloadWindowHelper.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// kOneAndHalfGiB is 1610612736 bytes, which ReadableSize shows as "1.5 GB".
const uint64_t kKiB = 1024;
const uint64_t kGiB = kKiB * kKiB * kKiB;
const uint64_t kOneAndHalfGiB = kGiB + kGiB / 2;

// When plain is true the downloaded count is printed as raw digits, while the total always goes
// through ReadableSize.
struct ProgressCase
{
    const char* format;
    uint64_t total;
    uint64_t downloaded;
    bool plain;
    const char* expected;
};

// Every occurrence of a placeholder is replaced, so a format that names #{downloaded} twice gets
// the value twice. A total of zero reads "Not available" even with the plain flag.
TEST(FormatProgress, ReplacesDownloadedAndTotal)
{
    const ProgressCase cases[] = {
        {"#{downloaded} / #{total}", kOneAndHalfGiB, 0, true, "0 / 1.5 GB"},
        {"#{downloaded} / #{total}", kOneAndHalfGiB, 1536, false, "1.5 KB / 1.5 GB"},
        {"#{downloaded} / #{total}", 0, 0, true, "0 / Not available"},
        // Without the flag a fresh download would read "Not available".
        {"#{downloaded} / #{total}", kOneAndHalfGiB, 0, false, "Not available / 1.5 GB"},
        {"#{downloaded} of #{total} (#{downloaded})", 2048, 1234567, true, "1234567 of 2.0 KB (1234567)"},
        {"Downloading", 2048, 1024, false, "Downloading"},
        {"", 2048, 1024, false, ""},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(DownloadWindowHelper::FormatProgress(c.format, c.total, c.downloaded, c.plain), c.expected)
            << c.format << " total " << c.total << " downloaded " << c.downloaded;
}

// Below 1024 bytes the count is whole with " B". Above that the unit is picked before rounding:
// 1048575 / 1024 = 1023.999 rounds to "1024.0 KB" and is not promoted to MB. Zero reads "Not
// available".
TEST(ReadableSize, UsesPowersOf1024WithOneDecimal)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "Not available"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {kKiB * kKiB - 1, "1024.0 KB"},
        {kKiB * kKiB, "1.0 MB"},
        {kOneAndHalfGiB, "1.5 GB"},
        {kGiB * kKiB * 3, "3.0 TB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(DownloadWindowHelper::ReadableSize(bytes), expected) << bytes;
}

// #{speed} takes the readable size of the rate, so zero also becomes "Not available". A format
// without the placeholder comes back unchanged.
TEST(FormatSpeed, ReplacesSpeedAndKeepsTheUnitSuffix)
{
    EXPECT_EQ(DownloadWindowHelper::FormatSpeed("#{speed}/s", 0), "Not available/s");
    EXPECT_EQ(DownloadWindowHelper::FormatSpeed("#{speed}/s", 2048), "2.0 KB/s");
    EXPECT_EQ(DownloadWindowHelper::FormatSpeed("#{speed}/s", 512), "512 B/s");
    EXPECT_EQ(DownloadWindowHelper::FormatSpeed("speed", 2048), "speed");
}

// 5000000 / 1048576 = 4.768, so "4.8 MB/s". 524288 bytes is under one MiB and keeps the KB unit
// with one decimal.
TEST(FormatLimit, WholeMegabytesWithoutADecimalInPowersOf1024)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {5 * kKiB * kKiB, "5 MB/s"},
        {50 * kKiB * kKiB, "50 MB/s"},
        {1 * kKiB * kKiB, "1 MB/s"},
        // Not a whole number of 2^20 bytes: the readable size with its decimal.
        {5000000, "4.8 MB/s"},
        {1536 * kKiB, "1.5 MB/s"},
        {512 * kKiB, "512.0 KB/s"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(DownloadWindowHelper::FormatLimit("#{speed}/s", bytes), expected) << bytes;
}

// The rate goes through the label's format and the limit through the language's format. Both
// results are then put into the limited format.
TEST(FormatLimitedSpeed, PutsTheRateAsTheLabelWritesItAndTheLimitIntoTheLimitedFormat)
{
    // Built from UTF-8, so the multi-byte separator stays one character whatever the locale.
    const wxString limited = wxString::FromUTF8("#{rate} \xC2\xB7 limit #{limit}");
    // 5138022 / 1048576 = 4.89999, which rounds to 4.9.
    const uint64_t rate = 5138022; // 4.9 MB
    const uint64_t limit = 5 * kKiB * kKiB;
    EXPECT_EQ(DownloadWindowHelper::FormatLimitedSpeed(limited, "#{speed}/s", "#{speed}/s", rate, limit),
              wxString::FromUTF8("4.9 MB/s \xC2\xB7 limit 5 MB/s"));
    // The deployment's label format is kept; the language's orders the parts.
    EXPECT_EQ(DownloadWindowHelper::FormatLimitedSpeed("max #{limit}: #{rate}", "Speed #{speed}/s",
                                                       "#{speed}ps", rate, limit),
              "max 5 MBps: Speed 4.9 MB/s");
    // A placeholder coming with the rate's format is not replaced a second time.
    EXPECT_EQ(
        DownloadWindowHelper::FormatLimitedSpeed("#{rate}", "#{speed} #{limit}", "#{speed}", rate, limit),
        "4.9 MB #{limit}");
}

// 3725000 ms is 3725 s, which is 1 h 2 min 5 s. Anything under a second shows as zeros, and an
// empty format gives an empty result.
TEST(FormatRemaining, FormatsTheSpanAndClampsHugeValues)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {3725000, "01:02:05"},
        {999, "00:00:00"},
        // Clamped to 2147483646 ms: 596 h 31 min 23.646 s.
        {2147483646, "596:31:23"},
        {2147483647, "596:31:23"},
        {4294967296, "596:31:23"},
        {UINT64_MAX, "596:31:23"},
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(DownloadWindowHelper::FormatRemaining("%H:%M:%S", ms), expected) << ms;
    EXPECT_EQ(DownloadWindowHelper::FormatRemaining("", 3725000), "");
}

TEST(IsUrl, NeedsALowerCasePrefixAfterTrimming)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://news.example/", true},
        {"https://news.example/", true},
        {"ftp://files.example/", true},
        {"   https://news.example/", true},
        {"\t\n https://news.example/  \n", true},
        {"HTTPS://news.example/", false},
        {"Http://news.example/", false},
        {"<html><body>https://news.example/</body></html>", false},
        {"file:///tmp/news.html", false},
        {"https:/news.example", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DownloadWindowHelper::IsUrl(text), expected) << '"' << text << '"';
}

// The head runs through the count-th separator from the start and the tail starts at the count-th
// separator from the end. With count 3 on "/home/player/Games/Quorlan" the head is "/home/player/"
// and the tail "/player/Games/Quorlan", so on a short path they share parts.
TEST(ShortenPath, KeepsHeadAndTailAroundAnEllipsis)
{
    struct Case
    {
        const char* path;
        wxChar separator;
        int count;
        const char* expected;
    };
    const Case cases[] = {
        {"D:\\Program Files (x86)\\Some Publisher\\Some Game Launcher\\Client", '\\', 2,
         "D:\\Program Files (x86)\\...\\Some Game Launcher\\Client"},
        {"/home/player/Games/Some Publisher/Some Game Launcher/Client", '/', 2,
         "/home/.../Some Game Launcher/Client"},
        {"/home/player/Games/Quorlan", '/', 3, "/home/player/.../player/Games/Quorlan"},
        // The backward scan stops on the separator at the very first character.
        {"/a/b", '/', 2, "/a/.../a/b"},
        // Fewer separators than the count: nothing to shorten, and no read before the start.
        {"/only-one-separator-in-this-rather-long-folder-name-of-a-game", '/', 2,
         "/only-one-separator-in-this-rather-long-folder-name-of-a-game"},
        {"no separator at all", '/', 2, "no separator at all"},
        {"", '/', 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadWindowHelper::ShortenPath(c.path, c.separator, c.count), c.expected) << c.path;
}

// Builds an Installer whose ctrls hold the given id and text pairs in order, so tests can control
// which entry comes first.
Installer InstallerWith(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    Installer installer;
    for (const auto& [id, text] : entries)
        installer.ctrls.push_back({id, text});
    return installer;
}

// The full folder is always returned. Only the shown text is cut, through ShortenPath with two
// parts kept on each side.
TEST(ResolveChosenFolder, AppendsTheDisplayNameAndShortensOnlyTheShownText)
{
    const Installer installer = InstallerWith({{"ServiceCode", "QRL"}, {"DisplayName", "Quorlan"}});
    // Paths as the system writes them.
    using testsupport::Native;
    // Native turns the forward slashes into the platform's separator, so the expected strings
    // match what the helper builds.
    const wxString suffix = Native("/Quorlan");

    // 55 characters after the display name is appended: shown in full.
    const wxString chosenFull = Native("/home/player/Games/Orvane-Downloads/Quorlan-xxx");
    ASSERT_EQ(chosenFull.length() + suffix.length(), 55u);
    auto result = DownloadWindowHelper::ResolveChosenFolder(chosenFull, &installer);
    EXPECT_EQ(result.installFolder, chosenFull + suffix);
    EXPECT_EQ(result.displayText, chosenFull + suffix);

    // 56 characters: the shown text is shortened, the folder itself is not.
    const wxString chosenLong = chosenFull + "y";
    result = DownloadWindowHelper::ResolveChosenFolder(chosenLong, &installer);
    EXPECT_EQ(result.installFolder, chosenLong + suffix);
    EXPECT_EQ(result.displayText, Native("/home/.../Quorlan-xxxy/Quorlan"));
}

// The DisplayName id is matched without regard to case. A null installer, or one without the id,
// leaves the chosen folder as it is.
TEST(ResolveChosenFolder, AppendsNothingWithoutAUsableDisplayName)
{
    const wxString chosen = testsupport::Native("/srv/games");
    const Installer none;
    const Installer other = InstallerWith({{"Publisher", "Orvane"}});
    const Installer empty = InstallerWith({{"displayname", ""}, {"DisplayName", "Second"}});
    const Installer anyCase = InstallerWith({{" x", "y"}, {"DISPLAYNAME", "Quorlan"}});

    EXPECT_EQ(DownloadWindowHelper::ResolveChosenFolder(chosen, nullptr).installFolder, chosen);
    EXPECT_EQ(DownloadWindowHelper::ResolveChosenFolder(chosen, &none).installFolder, chosen);
    EXPECT_EQ(DownloadWindowHelper::ResolveChosenFolder(chosen, &other).installFolder, chosen);
    // The first matching entry decides, even when its text is empty.
    EXPECT_EQ(DownloadWindowHelper::ResolveChosenFolder(chosen, &empty).installFolder, chosen);
    EXPECT_EQ(DownloadWindowHelper::ResolveChosenFolder(chosen, &anyCase).installFolder,
              chosen + testsupport::Native("/Quorlan"));
}

// Ids are compared case-insensitively but exactly, with no trimming. Before SetWindow every lookup
// gives nullptr, and of two matching ids the earlier control wins.
TEST(FindCtrl, MatchesIdsWithoutRegardToCaseAndTakesTheFirst)
{
    Window window;
    // The control's text is its last field, and the duplicate ids below differ only in case.
    window.ctrls.push_back({"Download_File", wxFont(), *wxBLACK, wxImage(), "", "first"});
    window.ctrls.push_back({"download_file", wxFont(), *wxBLACK, wxImage(), "", "second"});
    window.ctrls.push_back({"PAUSE", wxFont(), *wxBLACK, wxImage(), "", "pause"});
    DownloadWindowHelper helper;
    EXPECT_EQ(helper.FindCtrl("download_file"), nullptr) << "no window description set yet";
    helper.SetWindow(&window);

    ASSERT_NE(helper.FindCtrl("download_file"), nullptr);
    EXPECT_EQ(helper.FindCtrl("download_file")->text, "first");
    EXPECT_EQ(helper.FindCtrl("DOWNLOAD_FILE")->text, "first");
    ASSERT_NE(helper.FindCtrl("pause"), nullptr);
    EXPECT_EQ(helper.FindCtrl("pause")->text, "pause");
    EXPECT_EQ(helper.FindCtrl("download"), nullptr);
    EXPECT_EQ(helper.FindCtrl("download_file "), nullptr);
}

} // namespace
