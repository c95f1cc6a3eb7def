/*
 * Tests ConfiguredPath, which joins a native folder with a configured relative path that may use
 * either slash or backslash, and which extracts that path's file name.
 */
#include "config/ConfiguredPath.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfiguredPath, BothSeparatorsSplitAndExactlyOneSeparatorJoins)
{
    struct Case
    {
        const char* folder;
        const char* relative;
        const char* joined;
        const char* fileName;
    };
    // Mixed or doubled separator runs collapse to one native separator. A leading or trailing
    // separator never doubles one. An empty relative part, or a lone separator, yields the folder
    // itself and an empty file name. An empty folder leaves the relative part standalone.
    const Case cases[] = {
        {"/games/Quorlan", "bin\\game.exe", "/games/Quorlan/bin/game.exe", "game.exe"},
        {"/games/Quorlan", "\\Quorlan.exe", "/games/Quorlan/Quorlan.exe", "Quorlan.exe"},
        {"/games/Quorlan/", "\\Quorlan.exe", "/games/Quorlan/Quorlan.exe", "Quorlan.exe"},
        {"/games/Quorlan", "bin/game.exe", "/games/Quorlan/bin/game.exe", "game.exe"},
        {"/games/Quorlan", "a/b\\c\\\\d//e.exe", "/games/Quorlan/a/b/c/d/e.exe", "e.exe"},
        {"/games/Quorlan", "game.exe", "/games/Quorlan/game.exe", "game.exe"},
        {"/games/Quorlan", "", "/games/Quorlan", ""},
        {"/games/Quorlan", "\\", "/games/Quorlan", ""},
        {"/", "\\game.exe", "/game.exe", "game.exe"},
        {"", "bin\\game.exe", "bin/game.exe", "game.exe"},
        {"/games/My Game", "sub dir\\my game.exe", "/games/My Game/sub dir/my game.exe", "my game.exe"},
    };
    // The folder as the system writes it; the configured part as the configuration has it.
    using testsupport::Native;
    for (const Case& c : cases) {
        EXPECT_EQ(ConfiguredPath::Join(Native(c.folder), c.relative), Native(c.joined))
            << c.folder << " + " << c.relative;
        EXPECT_EQ(ConfiguredPath::FileName(c.relative), c.fileName) << c.relative;
    }
    // Empty pieces before a leading separator and after a trailing one are dropped, so only the
    // named parts remain.
    EXPECT_EQ(ConfiguredPath::Components("\\a/b\\"), (std::vector<wxString>{"a", "b"}));
}

} // namespace
