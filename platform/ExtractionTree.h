#pragma once

#include "platform/FileIdentity.h"

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

// The install folder as an extraction job sees it. Folders are made one level at a time below
// the base. A link that was in the tree before the job is the player's and is followed as a
// folder, wherever it leads. Links the job itself makes are queued and made last, after every
// file and folder, each checked against the tree as it then stands: its target may climb with
// ".." only at its start, and the path it resolves to (through the links the job made before
// it) must stay inside the base. The job never follows a link it made.
class ExtractionTree
{
  public:
    enum class FolderResult { Ready, Unsafe, Failed };

    explicit ExtractionTree(const wxString& base);

    // Creates the first `count` components below the base; Failed leaves errno set. Unsafe, before
    // anything is made, also when any component is a name the system gives to something other
    // than a file or folder there (on Windows a device such as NUL, or a stream after a ":").
    FolderResult MakeFolders(const std::vector<wxString>& components, size_t count);

    // Queues a link; `components` name it below the base.
    void AddLink(const std::vector<wxString>& components, const std::string& target,
                 const wxString& entryName);

    enum class LinkResult { Made, Leaves, InTheWay, Failed };
    bool HasPendingLinks() const { return next_ < links_.size(); }
    // Makes the next queued link, in the order they were added. Leaves: it would lead out of the
    // base or through a link out of its folder; InTheWay: a folder or the player's link holds
    // its name. Failed leaves errno set.
    LinkResult MakeNextLink(wxString* entryName, std::string* target);

    // Whether a target may name where the link stands: relative, no NUL, ".." only leading.
    static bool IsWellFormedTarget(const std::string& target);

  private:
    struct Link
    {
        std::vector<std::string> folder;
        std::string name;
        std::string target;
        wxString entryName;
    };

    std::string PathOf(const std::vector<std::string>& components) const;
    bool MadeByJob(const std::string& path) const;
    // Walks target from the logical folder `position`, as the kernel would; false when it climbs
    // above the base, climbs out of a link, or follows links too deep.
    bool Resolve(std::vector<std::string>& position, const std::string& target, int* hops) const;
    LinkResult MakeLink(const Link& link);

    std::string base_;
    std::vector<Link> links_;
    size_t next_ = 0;
    std::vector<FileIdentity> made_;
};
