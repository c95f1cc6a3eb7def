// The downloader's run-time dock entry never hides the one its package installed: with a packaged
// entry of the same id none is written, and one written before is taken away.
#include "app/ApplicationEntry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The keys of an entry's text, placeholders of the packaging template replaced.
std::map<std::string, std::string> Keys(const std::string& text, const std::string& id, const std::string& profile)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"@BRISKO_APP_ID@", id},
                                                 std::pair<std::string, std::string>{"@BRISKO_PROFILE_NAME@", profile}})
            for (size_t at = line.find(placeholder); at != std::string::npos; at = line.find(placeholder))
                line.replace(at, placeholder.size(), value);
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// Where no package is installed the run-time entry stands in for the packaged one: the menu
// shows it with the same icon, under the same category, with the same kind of comment.
TEST(ApplicationEntry, WithoutAPackageTheEntryDescribesItselfAsThePackagedOne)
{
    testsupport::TempDir temp;
    testsupport::ScopedEnv env;
    env.Set("HOME", temp.File("home"));
    env.Set("XDG_DATA_HOME", temp.File("home/data"));
    env.Set("XDG_DATA_DIRS", temp.File("usr/share"));
    const ApplicationEntry entry("brisko-quorlan");
    ASSERT_TRUE(entry.Write("Quorlan", {}));

    const auto own = Keys(testsupport::ReadFile(temp.File("home/data/applications/brisko-quorlan.desktop")),
                          "brisko-quorlan", "Quorlan");
    const auto packaged = Keys(testsupport::ReadFile(std::string(BRISKO_SOURCE_DIR) +
                                                     "/resources/packaging/brisko.desktop.in"),
                               "brisko-quorlan", "Quorlan");
    for (const char* key : {"Icon", "Categories", "Comment", "StartupWMClass"}) {
        ASSERT_EQ(packaged.count(key), 1u) << key;
        EXPECT_EQ(own.count(key) ? own.at(key) : "(missing)", packaged.at(key)) << key;
    }
    EXPECT_EQ(own.at("Name"), "Quorlan");
}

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
