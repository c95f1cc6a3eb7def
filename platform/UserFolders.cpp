/*
 * Works out the user's standard folders from the environment, falling back to the user database
 * and to the XDG defaults. HomeFolder is the base of most other lookups. DataHome and ConfigHome
 * prefer their XDG variables, and DesktopFolder reads the user-dirs file under the config home
 * before falling back to <home>/Desktop. Every call reads the environment and files again; nothing
 * is cached.
 */
#include "platform/UserFolders.h"

#include <wx/filename.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const kDesktopKey = "XDG_DESKTOP_DIR";
const char* const kHomeVariable = "$HOME";

wxString FromNative(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

// An XDG variable counts only when set to an absolute path; anything else is to be ignored.
bool AbsoluteVariable(const char* name, std::string& value)
{
    // Unset, empty and relative values all return false, so for example XDG_DATA_HOME=data is
    // ignored.
    const char* text = std::getenv(name);
    if (!text || text[0] != '/')
        return false;
    value = text;
    return true;
}

wxString StripTrailingSeparators(wxString path)
{
    // Removes every trailing '/' but keeps a lone "/", so "/a//" gives "/a" while "/" stays "/".
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

// The value of `XDG_DESKTOP_DIR="..."` in user-dirs.dirs: "$HOME/..." or an absolute path,
// with backslash escapes. Empty when the line is missing or malformed.
wxString ReadDesktopEntry(const std::string& file, const wxString& home)
{
    std::ifstream in(file);
    std::string line;
    const std::string prefix = std::string(kDesktopKey) + "=";
    while (std::getline(in, line)) {
        // Leading blanks before the key are allowed; lines for other keys, or with anything else
        // first, don't match the prefix and are skipped.
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string rest = line.substr(start + prefix.size());
        if (rest.size() < 2 || rest.front() != '"')
            continue;
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < rest.size(); ++i) {
            // A backslash takes the next character literally, so \" puts a quote into the value
            // instead of ending it. A lone backslash at the end is copied as it is.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed)
            continue;
        const std::string homeVariable = kHomeVariable;
        if (value.compare(0, homeVariable.size(), homeVariable) == 0) {
            // "$HOME" must be followed by '/' or by nothing. With home /home/u, "$HOME/Desktop"
            // gives /home/u/Desktop and "$HOME" gives /home/u, while "$HOMEX" is skipped.
            const std::string tail = value.substr(homeVariable.size());
            if (!tail.empty() && tail.front() != '/')
                continue;
            if (home.empty())
                continue;
            return StripTrailingSeparators(home + FromNative(tail));
        }
        // A value that is neither $HOME-based nor absolute is skipped and the search goes on; the
        // first usable line wins.
        if (!value.empty() && value.front() == '/')
            return StripTrailingSeparators(FromNative(value));
    }
    return wxString();
}

}  // namespace

wxString UserFolders::HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return StripTrailingSeparators(FromNative(home));
    // sysconf returns -1 when it gives no size, and a 16384-byte buffer is used then.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    const size_t kFallbackBufferSize = 16384;
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : kFallbackBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, no entry for the user or an empty pw_dir all give an empty home.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return StripTrailingSeparators(FromNative(found->pw_dir));
    return wxString();
}

wxString UserFolders::DataHome()
{
    std::string value;
    if (AbsoluteVariable("XDG_DATA_HOME", value))
        return StripTrailingSeparators(FromNative(value));
    const wxString home = HomeFolder();
    return home.empty() ? wxString() : home + "/.local/share";
}

wxString UserFolders::MenuFolder()
{
    const wxString data = DataHome();
    return data.empty() ? wxString() : data + "/applications";
}

std::vector<wxString> UserFolders::DataDirs()
{
    std::vector<wxString> folders;
    const char* text = std::getenv("XDG_DATA_DIRS");
    const std::string list = text && *text ? text : "/usr/local/share:/usr/share";
    size_t start = 0;
    // The <= lets the part after the last ':' be read. For example "/a::b:/c/" yields /a and /c,
    // skipping the empty part and the relative one. When no ':' remains, end is clamped to the
    // size, and start then moves past it, which ends the loop.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, end - start);
        // Relative entries are to be ignored.
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(StripTrailingSeparators(FromNative(folder)));
        start = end + 1;
    }
    return folders;
}

wxString UserFolders::ConfigHome()
{
    std::string value;
    if (AbsoluteVariable("XDG_CONFIG_HOME", value))
        return StripTrailingSeparators(FromNative(value));
    const wxString home = HomeFolder();
    return home.empty() ? wxString() : home + "/.config";
}

wxString UserFolders::DesktopFolder()
{
    const wxString home = HomeFolder();
    const wxString config = ConfigHome();
    if (!config.empty()) {
        // A missing file, a missing line or a malformed value all come back empty and fall through
        // to <home>/Desktop.
        const wxString configured = ReadDesktopEntry((config + "/user-dirs.dirs").utf8_string(), home);
        if (!configured.empty())
            return configured;
    }
    return home.empty() ? wxString() : home + "/Desktop";
}

wxString UserFolders::ProgramsFolder()
{
    const wxString home = HomeFolder();
    return home.empty() ? wxString() : home + "/Games";
}

wxString UserFolders::ExecutablePath()
{
    std::error_code error;
    // /proc/self/exe is the kernel's link to the running image; where it can't be read, the result
    // is empty.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return wxString();
    return FromNative(path.string());
}

wxString UserFolders::ExecutableName()
{
    // For example, /opt/x/setup.bin gives "setup".
    return wxFileName(ExecutablePath()).GetName();
}
