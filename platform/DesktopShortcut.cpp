/*
 * Builds the text of an XDG desktop entry from the name, target, arguments and optional keys held
 * by DesktopShortcut, and writes it to disk. Text puts the keys out in a fixed order, with each
 * action in its own group after the main one. Exec values pass through two layers: QuoteArgument
 * quotes each word, then EscapeValue applies the file's string escaping to the whole line. Save
 * writes the text under a temporary name beside the target, marks it executable and renames it
 * over the target.
 */
#include "platform/DesktopShortcut.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Save writes the entry under the target name plus this suffix, then renames it into place.
const char* const kTempSuffix = ".tmp";
const char* const kEntryExtension = ".desktop";
const char* const kEnvProgram = "/usr/bin/env";
const wxChar kPathSeparator = '/';
// rwxr-xr-x: desktops only launch entries that are marked executable.
const fs::perms kEntryPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;

// Lets unique_ptr close the stdio file on every way out of Save's write block.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

fs::path ToPath(const wxString& text)
{
    // Converts through UTF-8, so the file name's bytes are those that utf8_string gives.
    return fs::u8path(text.utf8_string());
}
} // namespace

DesktopShortcut::DesktopShortcut(const wxString& name, const wxString& target,
                                 const std::vector<wxString>& arguments)
    : name_(name), target_(target), arguments_(arguments)
{
}

// Each of the four special characters gets a backslash and "%" is doubled, so a"b%c becomes
// "a\"b%%c" inside quotes. Text later escapes these backslashes again through EscapeValue.
wxString DesktopShortcut::QuoteArgument(const wxString& argument)
{
    wxString quoted = "\"";
    for (const wxChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A lone "%" would be read as a field code.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

wxString DesktopShortcut::EscapeValue(const wxString& value)
{
    wxString escaped;
    // Builds the value one character at a time; only the cases below change anything, and every
    // other character is copied.
    for (size_t i = 0; i < value.length(); ++i) {
        const wxChar c = value[i];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case ' ':
            // Readers trim blanks at the start of a value.
            escaped += i == 0 ? wxString("\\s") : wxString(" ");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

wxString DesktopShortcut::FolderOf(const wxString& path)
{
    // "/usr/bin/game" gives "/usr/bin". "/game" gives "/" rather than empty. "a//b" drops both
    // separators to "a". A bare name gives empty, and Text then leaves out the Path key.
    const size_t last = path.find_last_of(kPathSeparator);
    if (last == wxString::npos)
        return wxString();
    wxString folder = path.Left(last);
    while (folder.length() > 1 && folder.Last() == kPathSeparator)
        folder.RemoveLast();
    return folder.empty() ? wxString(kPathSeparator) : folder;
}

wxString DesktopShortcut::ExecLine(const wxString& target, const std::vector<wxString>& arguments)
{
    // GLib looks for Exec's program before it turns "%%" back into "%", so it would not find
    // a path with "%" in it; the entry then starts it through env.
    wxString exec = target.Find('%') != wxNOT_FOUND ? wxString(kEnvProgram) + " " : wxString();
    // The target stays one quoted word even when env comes before it.
    exec += QuoteArgument(target);
    for (const wxString& argument : arguments)
        exec += " " + QuoteArgument(argument);
    return exec;
}

wxString DesktopShortcut::Text() const
{
    const wxString exec = ExecLine(target_, arguments_);
    wxString text = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.0\n";
    text += "Name=" + EscapeValue(name_) + "\n";
    if (!comment_.empty())
        text += "Comment=" + EscapeValue(comment_) + "\n";
    if (!icon_.empty())
        text += "Icon=" + EscapeValue(icon_) + "\n";
    // Exec is escaped as a string value on top of its own Exec quoting.
    text += "Exec=" + EscapeValue(exec) + "\n";
    const wxString folder = FolderOf(target_);
    if (!folder.empty())
        text += "Path=" + EscapeValue(folder) + "\n";
    text += "Terminal=false\n";
    if (!categories_.empty())
        text += "Categories=" + EscapeValue(categories_) + "\n";
    if (!windowClass_.empty())
        text += "StartupWMClass=" + EscapeValue(windowClass_) + "\n";
    if (actions_.empty())
        return text;
    // Action ids are written as they are, in this list and in each group header; only names and
    // Exec values are escaped.
    text += "Actions=";
    for (const Action& action : actions_)
        text += action.id + ";";
    text += "\n";
    for (const Action& action : actions_) {
        text += "\n[Desktop Action " + action.id + "]\n";
        text += "Name=" + EscapeValue(action.name) + "\n";
        text += "Exec=" + EscapeValue(ExecLine(action.target, action.arguments)) + "\n";
    }
    return text;
}

wxString DesktopShortcut::FileExtension()
{
    return kEntryExtension;
}

int DesktopShortcut::Save(const wxString& path) const
{
    const fs::path target = ToPath(path);
    fs::path temp = target;
    temp += kTempSuffix;
    const std::string utf8 = Text().utf8_string();
    {
        // errno is cleared so that a failure which sets none is reported as EIO rather than as a
        // stale value.
        errno = 0;
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
        if (!file)
            return errno ? errno : EIO;
        if (std::fwrite(utf8.data(), 1, utf8.length(), file.get()) != utf8.length() ||
            std::fflush(file.get()) != 0) {
            const int error = errno ? errno : EIO;
            // The file is closed before it is removed.
            file.reset();
            std::error_code ignored;
            fs::remove(temp, ignored);
            return error;
        }
    }
    std::error_code error;
    // With replace, the mode is set to exactly these bits, whatever the umask gave the new file.
    fs::permissions(temp, kEntryPermissions, fs::perm_options::replace, error);
    if (!error)
        fs::rename(temp, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        // Returns the system's error number; 0 is kept for success.
        return error.value();
    }
    return 0;
}
