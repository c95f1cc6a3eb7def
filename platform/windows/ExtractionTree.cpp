#include "platform/ExtractionTree.h"

#include <windows.h>

#include <cerrno>

// Windows lets only elevated or developer-mode accounts make symbolic links, and the archives
// made for it carry none: folders are made here, links are refused, one by one, as failures
// the job reports.
namespace {
const char kSeparator = '/';
const char* const kUp = "..";
const char* const kHere = ".";

std::vector<std::string> Words(const std::string& target)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find(kSeparator, start);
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
    if (target.empty() || target[0] == kSeparator || target.find('\0') != std::string::npos)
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

bool ExtractionTree::Resolve(std::vector<std::string>&, const std::string& target, int*) const
{
    return IsWellFormedTarget(target);
}

ExtractionTree::LinkResult ExtractionTree::MakeLink(const Link&)
{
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
