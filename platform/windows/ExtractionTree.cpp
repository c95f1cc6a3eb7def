#include "platform/ExtractionTree.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

// Windows lets only elevated or developer-mode accounts make symbolic links, and the archives
// made for it carry none: folders are made here, and links are checked as on Linux, so that one
// leading out of the base or standing where a folder is gets skipped alike; every other link is
// refused as a failure the job reports.
namespace {
const char kSeparator = '/';
// A link target may use either separator here.
const char* const kSeparators = "/\\";
const char kDriveMark = ':';
const char* const kUp = "..";
const char* const kHere = ".";
// COM1-9 and LPT1-9 (and the superscript digits Windows counts too).
const size_t kNumberedDeviceLength = 4;
const size_t kNumberedDevicePrefix = 3;

std::vector<std::string> Words(const std::string& target)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find_first_of(kSeparators, start);
        if (end == std::string::npos)
            end = target.size();
        const std::string word = target.substr(start, end - start);
        if (!word.empty() && word != kHere)
            words.push_back(word);
        start = end + 1;
    }
    return words;
}

std::wstring Wide(const std::string& utf8)
{
    return wxString::FromUTF8(utf8).ToStdWstring();
}

// A name Windows gives to a device in every folder (whatever follows its first dot, and with
// trailing spaces), or with a ":" that names a stream of another file or a drive: nothing written
// there stays in the folder as that name.
bool IsForeignName(const wxString& component)
{
    if (component.find(kDriveMark) != wxString::npos)
        return true;
    wxString stem = component.BeforeFirst('.').Upper();
    stem.Trim(true);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    if (stem.length() != kNumberedDeviceLength)
        return false;
    const wxString prefix = stem.Left(kNumberedDevicePrefix);
    const wxUniChar number = stem[kNumberedDevicePrefix];
    const bool digit = (number >= '1' && number <= '9') || number == L'\u00B9' || number == L'\u00B2' ||
                       number == L'\u00B3';
    return digit && (prefix == "COM" || prefix == "LPT");
}

bool IsReparsePoint(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
} // namespace

ExtractionTree::ExtractionTree(const wxString& base) : base_(base.utf8_string()) {}

std::string ExtractionTree::PathOf(const std::vector<std::string>& components) const
{
    std::string path = base_;
    for (const std::string& component : components)
        path += kSeparator + component;
    return path;
}

bool ExtractionTree::MadeByJob(const std::string&) const
{
    return false;
}

ExtractionTree::FolderResult ExtractionTree::MakeFolders(const std::vector<wxString>& components,
                                                         size_t count)
{
    for (const wxString& component : components)
        if (IsForeignName(component))
            return FolderResult::Unsafe;
    std::string path = base_;
    for (size_t i = 0; i < count; ++i) {
        path += kSeparator + components[i].utf8_string();
        const std::wstring wide = Wide(path);
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A junction or link to a folder is the player's, and a folder wherever it leads.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                errno = ENOTDIR;
                return FolderResult::Failed;
            }
            continue;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
            !::CreateDirectoryW(wide.c_str(), nullptr)) {
            errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
            return FolderResult::Failed;
        }
    }
    return FolderResult::Ready;
}

bool ExtractionTree::IsWellFormedTarget(const std::string& target)
{
    if (target.empty() || std::strchr(kSeparators, target[0]) || target.find('\0') != std::string::npos ||
        target.find(kDriveMark) != std::string::npos)
        return false;
    bool leading = true;
    for (const std::string& word : Words(target)) {
        if (word != kUp)
            leading = false;
        else if (!leading)
            return false;
    }
    return true;
}

void ExtractionTree::AddLink(const std::vector<wxString>& components, const std::string& target,
                             const wxString& entryName)
{
    Link link;
    for (size_t i = 0; i + 1 < components.size(); ++i)
        link.folder.push_back(components[i].utf8_string());
    link.name = components.back().utf8_string();
    link.target = target;
    link.entryName = entryName;
    links_.push_back(link);
}

// No link of the job's exists here, so the walk is by name; climbing out of the player's link
// or junction leaves, as on Linux.
bool ExtractionTree::Resolve(std::vector<std::string>& position, const std::string& target, int*) const
{
    if (!IsWellFormedTarget(target))
        return false;
    for (const std::string& word : Words(target)) {
        if (word != kUp) {
            position.push_back(word);
            continue;
        }
        if (position.empty() || IsReparsePoint(PathOf(position)))
            return false;
        position.pop_back();
    }
    return true;
}

ExtractionTree::LinkResult ExtractionTree::MakeLink(const Link& link)
{
    std::vector<std::string> position = link.folder;
    int hops = 0;
    if (!Resolve(position, link.target, &hops))
        return LinkResult::Leaves;
    std::vector<std::string> named = link.folder;
    named.push_back(link.name);
    const DWORD attributes = ::GetFileAttributesW(Wide(PathOf(named)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return LinkResult::InTheWay;
    errno = EPERM;
    return LinkResult::Failed;
}

ExtractionTree::LinkResult ExtractionTree::MakeNextLink(wxString* entryName, std::string* target)
{
    const Link& link = links_[next_++];
    *entryName = link.entryName;
    *target = link.target;
    return MakeLink(link);
}
