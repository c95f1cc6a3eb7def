// The downloader's run-time dock entry never hides the one its package installed: with a packaged
// entry of the same id none is written, and one written before is taken away.
#include "app/ApplicationEntry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ApplicationEntry, APackagedEntryOfTheSameIdWins)
{
    testsupport::TempDir temp;
    testsupport::ScopedEnv env;
    env.Set("HOME", temp.File("home"));
    env.Set("XDG_DATA_HOME", temp.File("home/data"));
    // Relative folders in the list are ignored; the packaged entry is in the second folder.
    env.Set("XDG_DATA_DIRS", "relative/share:" + temp.File("local") + ":" + temp.File("usr/share/"));
    const ApplicationEntry entry("brisko-quorlan");
    const std::string own = temp.File("home/data/applications/brisko-quorlan.desktop");

    ASSERT_TRUE(entry.Write("Quorlan", {}));
    EXPECT_FALSE(entry.IsPackaged());
    EXPECT_TRUE(fs::exists(own));

    fs::create_directories(temp.File("usr/share/applications"));
    testsupport::WriteFile(temp.File("usr/share/applications/brisko-quorlan.desktop"), "[Desktop Entry]\n");
    EXPECT_TRUE(entry.IsPackaged());
    ASSERT_TRUE(entry.Write("Quorlan", {}));
    EXPECT_FALSE(fs::exists(own)) << "the entry written before would hide the packaged one";
    EXPECT_TRUE(fs::exists(temp.File("usr/share/applications/brisko-quorlan.desktop")));
}

} // namespace
