/*
 * Checks BaseInfo's identity and work folder. The instance id must be the lower-case hex SHA-1 of
 * the URL's UTF-8 bytes. Outside Windows the work folder is the data folder followed by
 * /Orvane/<program name>/<id>/. Initialize must store both values and create the folder chain.
 * Each case sets HOME and XDG_DATA_HOME through a ScopedEnv and works inside a TempDir, so the
 * real home folder is left alone.
 */
#include "app/BaseInfo.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The name this test program is built under.
const char* const kProgramName = "unit_base_info_test";
// The first test ties this URL to kUrlId; the folder tests then use kUrlId as the last folder
// name.
const char* const kUrl = "http://127.0.0.1:18480/installer/Quorlan/config/brsk_ex_quorlan.xml";
const char* const kUrlId = "afcfa6a37eacc01c7ded84073f4e6bf51c647d7f";
TEST(BaseInfoTest, InstanceIdIsTheLowerCaseSha1OfTheUtf8Url)
{
    struct Case
    {
        wxString url;
        std::string id;
    };
    // The cases include the empty string and a URL holding multi-byte UTF-8 characters, so the id
    // depends on the URL being hashed as UTF-8.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kUrl, kUrlId},
        {wxString::FromUTF8("http://spiele.test/gr\xC3\xB6\xC3\x9F"
                            "e/config.xml"),
         "582d681696af52b4b341724c26cd839570c88699"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.utf8_string());
        EXPECT_EQ(BaseInfo::ComputeInstanceId(c.url).ToStdString(), c.id);
    }
}

#ifndef _WIN32
// Where HOME and XDG_DATA_HOME put the work folder is the Linux half's; the Windows half's, under
// the common application-data folder, is checked in windows_native_paths_test.
TEST(BaseInfoTest, WorkFolderLiesUnderTheDataFolder)
{
    TempDir dir;
    const std::string home = dir.File("home");
    // Every expected folder ends with this tail, which also ends in a separator.
    const std::string tail = std::string("/Orvane/") + kProgramName + "/" + kUrlId + "/";
    struct Case
    {
        const char* name;
        const char* xdgDataHome; // nullptr: unset
        std::string expected;
    };
    // A trailing separator in XDG_DATA_HOME is not doubled, and an unset, empty or relative
    // XDG_DATA_HOME falls back to HOME plus /.local/share.
    const Case cases[] = {
        {"XDG_DATA_HOME set", "/srv/data", "/srv/data" + tail},
        {"XDG_DATA_HOME with a trailing separator", "/srv/data/", "/srv/data" + tail},
        {"XDG_DATA_HOME unset", nullptr, home + "/.local/share" + tail},
        {"XDG_DATA_HOME empty", "", home + "/.local/share" + tail},
        {"XDG_DATA_HOME relative", "relative/data", home + "/.local/share" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop, so each case starts from the environment the test began with.
        ScopedEnv env;
        env.Set("HOME", home);
        if (c.xdgDataHome)
            env.Set("XDG_DATA_HOME", c.xdgDataHome);
        else
            env.Unset("XDG_DATA_HOME");
        EXPECT_EQ(BaseInfo::ComputeWorkFolder(kUrlId).ToStdString(), c.expected);
    }
}

TEST(BaseInfoTest, InitializeStoresTheIdentityAndCreatesTheFolder)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("HOME", dir.File("home"));
    env.Unset("XDG_DATA_HOME");
    // umask can only be read by setting it, so the old mask is taken and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);

    BaseInfo info;
    info.Initialize(kUrlId, kUrl);
    EXPECT_EQ(info.InstanceId(), kUrlId);
    EXPECT_EQ(info.ConfigUrl(), kUrl);
    const std::string folder = info.WorkFolder().ToStdString();
    EXPECT_EQ(folder, BaseInfo::ComputeWorkFolder(kUrlId).ToStdString());
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // Every missing parent was made, each open to all less the umask.
    for (const std::string& made : {dir.File("home/.local"), dir.File("home/.local/share/Orvane"), folder}) {
        // For example, a mask of 022 makes each of these folders 0755.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask) << made;
    }

    // A second instance of the same build finds its folder in place.
    BaseInfo again;
    // Initializing a second time finds the folder already there and yields the same path.
    again.Initialize(kUrlId, kUrl);
    EXPECT_EQ(again.WorkFolder(), info.WorkFolder());
}

TEST(BaseInfoTest, AFolderThatCannotBeCreatedIsNoError)
{
    TempDir dir;
    // A plain file sits where the data folder should be, so creating the work folder beneath it
    // has to fail.
    testsupport::WriteFile(dir.File("data"), "a file where the data folder should be");
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", dir.File("data"));
    BaseInfo info;
    EXPECT_NO_THROW(info.Initialize(kUrlId, kUrl));
    EXPECT_EQ(info.InstanceId(), kUrlId);
    EXPECT_EQ(info.WorkFolder().ToStdString(),
              dir.File("data") + "/Orvane/" + kProgramName + "/" + kUrlId + "/");
    // The path is still computed and stored even though nothing could be created.
    EXPECT_FALSE(std::filesystem::exists(info.WorkFolder().ToStdString()));
}

TEST(BaseInfoTest, MissingHomeStillGivesAnAbsoluteWorkFolder)
{
    ScopedEnv env;
    env.Unset("HOME");
    env.Unset("XDG_DATA_HOME");
    // Only computed: creating it would write outside the test's folder.
    const std::string folder = BaseInfo::ComputeWorkFolder(kUrlId).ToStdString();
    // Without HOME the folder must still start with '/' and end with the usual tail.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    const std::string tail = std::string("/.local/share/Orvane/") + kProgramName + "/" + kUrlId + "/";
    ASSERT_GT(folder.size(), tail.size());
    EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
}

#endif

}  // namespace
