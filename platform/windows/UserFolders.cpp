#include "platform/UserFolders.h"

#include <wx/filename.h>

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <vector>

namespace {
struct TaskMemory
{
    wchar_t* text = nullptr;
    ~TaskMemory() { ::CoTaskMemFree(text); }
};

// The shell's known folder, without a trailing separator; empty when the shell cannot say.
wxString KnownFolder(REFKNOWNFOLDERID id)
{
    TaskMemory path;
    if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path.text)) || !path.text)
        return wxString();
    wxString folder(path.text);
    while (folder.length() > 3 && (folder.EndsWith("\\") || folder.EndsWith("/")))
        folder.RemoveLast();
    return folder;
}
} // namespace

wxString UserFolders::HomeFolder()
{
    return KnownFolder(FOLDERID_Profile);
}

// The common application-data folder: the work folders are the machine's, not one user's.
wxString UserFolders::DataHome()
{
    return KnownFolder(FOLDERID_ProgramData);
}

// The user's Start menu programs, as the desktop shortcuts are the user's.
wxString UserFolders::MenuFolder()
{
    return KnownFolder(FOLDERID_Programs);
}

// No desktop-entry folders shared by every user: nothing is installed there on Windows.
std::vector<wxString> UserFolders::DataDirs()
{
    return {};
}

wxString UserFolders::ConfigHome()
{
    return KnownFolder(FOLDERID_RoamingAppData);
}

wxString UserFolders::DesktopFolder()
{
    return KnownFolder(FOLDERID_Desktop);
}

// The 32-bit program folder ("C:\Program Files (x86)"), where the games have always gone.
wxString UserFolders::ProgramsFolder()
{
    const wxString x86 = KnownFolder(FOLDERID_ProgramFilesX86);
    return x86.empty() ? KnownFolder(FOLDERID_ProgramFiles) : x86;
}

wxString UserFolders::ExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return wxString();
        if (length < buffer.size())
            return wxString(buffer.data(), length);
        if (buffer.size() >= UNICODE_STRING_MAX_CHARS)
            return wxString();
        buffer.resize(buffer.size() * 2);
    }
}

wxString UserFolders::ExecutableName()
{
    return wxFileName(ExecutablePath()).GetName();
}
