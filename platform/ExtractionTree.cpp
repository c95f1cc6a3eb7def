/*
 * Tracks what an extraction job makes below one base folder, so that links from an archive cannot
 * lead writes outside it. MakeFolders creates parent folders one level at a time; it goes through
 * links that were already there but refuses links the job made. AddLink only queues links, and
 * MakeNextLink makes them one by one later, first checking each target with Resolve against the
 * tree as it then stands. made_ records the identity of each link made, and MadeByJob uses it to
 * tell the job's links from links that were already there.
 */
#include "platform/ExtractionTree.h"

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passed to mkdir, where the process umask still narrows it.
const mode_t kFolderMode = 0777;
// As the kernel's own bound on links followed in one lookup.
const int kMaxLinkHops = 40;
const char kSeparator = '/';
const char* const kUp = "..";
const char* const kHere = ".";

// Splits on "/" and drops empty and "." words, so "../a//./b/" gives "..", "a", "b". The <= bound
// also takes the word after the last separator.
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

std::string Bytes(const wxString& text)
{
    // Uses wxString's file-name conversion, so paths reach lstat, mkdir and symlink as the
    // system's bytes.
    return static_cast<const char*>(text.fn_str());
}

bool ReadLink(const std::string& path, std::string* target)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // A length that fills the buffer may have been cut short, so it counts as failure, as does a
    // read error.
    if (length < 0 || static_cast<size_t>(length) >= buffer.size())
        return false;
    target->assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

} // namespace

ExtractionTree::ExtractionTree(const wxString& base) : base_(Bytes(base)) {}

std::string ExtractionTree::PathOf(const std::vector<std::string>& components) const
{
    std::string path = base_;
    for (const std::string& component : components)
        path += kSeparator + component;
    return path;
}

bool ExtractionTree::MadeByJob(const std::string& path) const
{
    // A path that cannot be identified, such as one that does not exist, is never the job's.
    const std::optional<FileIdentity> identity = FileIdentity::Of(path.c_str());
    if (!identity)
        return false;
    // Scans every link made so far, in order.
    for (const FileIdentity& made : made_)
        if (made == *identity)
            return true;
    return false;
}

ExtractionTree::FolderResult ExtractionTree::MakeFolders(const std::vector<wxString>& components,
                                                         size_t count)
{
    std::string path = base_;
    for (size_t i = 0; i < count; ++i) {
        path += kSeparator + Bytes(components[i]);
        struct stat info;
        // An existing component must be a folder, or a link that was already there and leads to
        // one.
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                // The job never goes through its own links, wherever they lead.
                if (MadeByJob(path))
                    return FolderResult::Unsafe;
                // The player's link: a folder wherever it leads.
                if (::stat(path.c_str(), &info) != 0)
                    return FolderResult::Failed;
            }
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return FolderResult::Failed;
            }
            continue;
        }
        // Only a missing component is created; any other lstat error, or a failed mkdir, ends the
        // call with errno set.
        if (errno != ENOENT || ::mkdir(path.c_str(), kFolderMode) != 0)
            return FolderResult::Failed;
    }
    return FolderResult::Ready;
}

bool ExtractionTree::IsWellFormedTarget(const std::string& target)
{
    // Empty and absolute targets, and targets with an embedded NUL, are refused before any word is
    // looked at.
    if (target.empty() || target[0] == kSeparator || target.find('\0') != std::string::npos)
        return false;
    // leading stays true through the opening ".." words, so "../../a" passes while "a/../b" fails
    // at its "..".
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
    // All but the last component are the link's folder and the last is its name, so components
    // must not be empty.
    for (size_t i = 0; i + 1 < components.size(); ++i)
        link.folder.push_back(Bytes(components[i]));
    link.name = Bytes(components.back());
    link.target = target;
    link.entryName = entryName;
    links_.push_back(link);
}

bool ExtractionTree::Resolve(std::vector<std::string>& position, const std::string& target, int* hops) const
{
    // This check also applies to each target reached through one of the job's links, not only the
    // first.
    if (!IsWellFormedTarget(target))
        return false;
    const std::vector<std::string> words = Words(target);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == kUp) {
            struct stat info;
            // Above the base, or out of a link whose parent on disk is not the one named here.
            if (position.empty() || ::lstat(PathOf(position).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return false;
            // Popping matches the kernel's ".." only because lstat found a folder here, not a
            // link.
            position.pop_back();
            continue;
        }
        position.push_back(words[i]);
        const std::string path = PathOf(position);
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            // Nothing there yet: the rest only descends.
            position.insert(position.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            return true;
        }
        // Folders, files and links that were already there are stepped through as they are; only
        // the job's links are read and followed.
        if (!S_ISLNK(info.st_mode) || !MadeByJob(path))
            continue;
        std::string next;
        // hops is shared by every nested call, so the bound counts links over the whole walk.
        if (++*hops > kMaxLinkHops || !ReadLink(path, &next))
            return false;
        // A link's target is relative to the folder that holds it, so the walk restarts there.
        position.pop_back();
        if (!Resolve(position, next, hops))
            return false;
    }
    return true;
}

ExtractionTree::LinkResult ExtractionTree::MakeLink(const Link& link)
{
    std::string folder = base_;
    for (const std::string& component : link.folder) {
        folder += kSeparator + component;
        // Returns Leaves when the link's own folder lies through a link the job made.
        if (MadeByJob(folder))
            return LinkResult::Leaves;
    }
    std::vector<std::string> position = link.folder;
    int hops = 0;
    // position starts at the link's folder as named, before its target is walked.
    if (!Resolve(position, link.target, &hops))
        return LinkResult::Leaves;
    const std::string path = folder + kSeparator + link.name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        // Only a regular file or a link the job made is removed to make room; for example, a
        // second entry with the same name replaces the first entry's link.
        if (S_ISDIR(info.st_mode) || (S_ISLNK(info.st_mode) && !MadeByJob(path)))
            return LinkResult::InTheWay;
        if (::unlink(path.c_str()) != 0)
            return LinkResult::Failed;
    }
    if (::symlink(link.target.c_str(), path.c_str()) != 0)
        return LinkResult::Failed;
    // Records the new link's identity, so later folders, links and walks treat it as the job's.
    if (const std::optional<FileIdentity> identity = FileIdentity::Of(path.c_str()))
        made_.push_back(*identity);
    return LinkResult::Made;
}

ExtractionTree::LinkResult ExtractionTree::MakeNextLink(wxString* entryName, std::string* target)
{
    // Needs HasPendingLinks() to be true. next_ moves on whatever the result, so a link that fails
    // is not tried again.
    const Link& link = links_[next_++];
    *entryName = link.entryName;
    *target = link.target;
    return MakeLink(link);
}
