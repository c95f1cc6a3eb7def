// Paths the Windows program shows or stores (the install folder in the window, the registry's
// values, the shortcut and work folders) are written with the system's own separator only.
#include "app/BaseInfo.h"
#include "app/InstallRegistration.h"
#include "app/Shortcuts.h"
#include "config/ConfiguredPath.h"
#include "download/ResumerInfo.h"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/init.h>

#include <vector>

namespace {

bool IsDriveRooted(const wxString& path)
{
    return path.length() > 3 && wxIsalpha(path[0]) && path[1] == ':' && path[2] == '\\';
}

TEST(WindowsNativePaths, FoldersAndFilesTheProgramShowsHaveOnlyBackslashes)
{
    const wxString root = DefaultInstallRoot();
    const wxString installFolder = ResumerInfo::JoinPath(root, "Quorlan");
    struct Case {
        const char* what;
        wxString path;
    };
    const std::vector<Case> cases = {
        {"install root", root},
        {"install folder", installFolder},
        {"configured target", ConfiguredPath::Join(installFolder, "bin/game.exe")},
        {"configured target with both separators", ConfiguredPath::Join(installFolder, "bin\\tools/setup.exe")},
        {"shortcut file", ShortcutFilePath("Quorlan")},
        {"work folder", BaseInfo::ComputeWorkFolder("0123456789abcdef")},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(IsDriveRooted(c.path)) << c.what << ": " << c.path;
        EXPECT_EQ(c.path.find('/'), wxString::npos) << c.what << ": " << c.path;
        EXPECT_EQ(c.path.find("\\\\"), wxString::npos) << c.what << ": " << c.path;
    }
    EXPECT_TRUE(root.EndsWith("Program Files (x86)\\Orvane")) << root;
    EXPECT_EQ(ConfiguredPath::Join(installFolder, "bin/game.exe"), installFolder + "\\bin\\game.exe");
}

// The continue shortcut is found again, and removed, under the name the shortcut was saved as.
TEST(WindowsNativePaths, AShortcutIsSavedWhereItsFilePathSays)
{
    for (const wxString& name : {wxString("Continue Quorlan download"), wxString("Quorlan.lnk")}) {
        const wxString path = ShortcutFilePath(name);
        EXPECT_TRUE(path.EndsWith(".lnk")) << path;
        ASSERT_EQ(DesktopShortcut(name, UserFolders::ExecutablePath(), {}).Save(path), 0) << path;
        EXPECT_TRUE(wxFileExists(path)) << path;
        EXPECT_TRUE(wxRemoveFile(path)) << path;
    }
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
