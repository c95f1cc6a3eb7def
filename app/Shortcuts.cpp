/*
 * Writes desktop shortcut files, works out their paths, and joins path pieces with the native
 * separator. MakeShortcut and ShortcutFilePath strip the same case-insensitive ".lnk" ending, so
 * the file written and the file an uninstall looks for agree. MakeShortcut first makes the desktop
 * folder and marks an install-folder target runnable. It logs each failure with an error code.
 */
#include "app/Shortcuts.h"

#include "Pindle/log/logger"
#include "platform/DesktopShortcut.h"
#include "platform/ProgramLauncher.h"
#include "platform/UserFolders.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {
const wxString kWindowsLinkExtension = ".lnk";
const wxChar kPathSeparator = '/';
// Paths are joined with the system's own separator: Windows shows them to the player.
const wxChar kNativeSeparator = wxFILE_SEP_PATH;
// A shortcut name is configured text; it must not lead out of the desktop folder.
const wxChar kSeparatorStandIn = '_';
} // namespace

wxString ShortcutFilePath(const wxString& name)
{
    wxString fileName = name;
    // Letter case is ignored, so "Play.LNK" becomes "Play". Then every '/' becomes '_', so "a/b"
    // stays a single file inside the desktop folder.
    if (fileName.Lower().EndsWith(kWindowsLinkExtension))
        fileName.RemoveLast(kWindowsLinkExtension.length());
    fileName.Replace(wxString(kPathSeparator), wxString(kSeparatorStandIn));
    return JoinPath(UserFolders::DesktopFolder(), fileName + DesktopShortcut::FileExtension());
}

bool MakeShortcut(const wxString& name, const wxString& arguments, const wxString& target,
                  const wxString& installFolder)
{
    const wxString program = UserFolders::ExecutablePath();
    const wxString folder = UserFolders::DesktopFolder();
    // A missing desktop folder is logged as ENOENT, in the same code form as the other failures.
    if (folder.empty()) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", ENOENT));
        return false;
    }
    // A fresh account may have no desktop folder yet.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(folder.utf8_string()), error);
    if (error) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", error.value()));
        return false;
    }

    wxString entryName = name;
    if (entryName.Lower().EndsWith(kWindowsLinkExtension))
        entryName.RemoveLast(kWindowsLinkExtension.length());
    std::vector<wxString> words;
    // The arguments are split the way a Unix shell splits them, quotes included. For example, -x
    // "a b" gives the two words -x and a b.
    for (const wxString& word : wxCmdLineParser::ConvertStringToArgs(arguments, wxCMD_LINE_SPLIT_UNIX))
        words.push_back(word);
    wxString notRunnable;
    // A target that cannot be made runnable is only logged. The shortcut is still written.
    if (!target.empty() && !ProgramLauncher::MakeRunnable(target, installFolder, notRunnable))
        Logger::ErrorLog(notRunnable);
    // Only the entry name drops the ending. The file path is derived again from the unstripped
    // name, so both strips must stay alike.
    const DesktopShortcut shortcut(entryName, target.empty() ? program : target, words);
    const int code = shortcut.Save(ShortcutFilePath(name));
    if (code != 0) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", code));
        return false;
    }
    return true;
}

wxString JoinPath(const wxString& base, const wxString& relative)
{
    wxString joined = base;
    // On a system whose separator is '/', "/home/p" and "/games" join to "/home/p/games". A base
    // that already ends in '/' gets no extra separator, and an empty base gives "games". Only one
    // leading separator of the relative part is dropped.
    if (!joined.empty() && joined.Last() != kNativeSeparator)
        joined += kNativeSeparator;
    if (!relative.empty() && relative[0] == kNativeSeparator)
        joined += relative.Mid(1);
    else
        joined += relative;
    return joined;
}
