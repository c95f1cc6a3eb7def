/*
 * Describes one archive of an extraction job. The constructor finds the further parts of a ".001"
 * archive by probing consecutive numbers. It records the identity of every file it can identify.
 * Join opens the first part for appending and keeps that descriptor with the size it had. It
 * appends each part block by block and syncs. Any exception on the way cuts the first part back to
 * that size through the same descriptor before it is rethrown. Remove deletes a file only while
 * one of the recorded identities still matches the name.
 */
#include "download/JobArchive.h"

#include "download/ExtractionFailure.h"
#include "platform/NativePath.h"

#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>

namespace {

// IsSplit compares this ignoring case, so "ARC.001" counts too.
const char* const kFirstPartExtension = "001";
// Zero-padded to three digits: part 2 gives "002"; 1000 gives "1000".
const char* const kPartNumberFormat = "%03d";
const int kFirstFurtherPart = 2;

wxString PartPath(const wxString& prefix, int number)
{
    return prefix + wxString::Format(kPartNumberFormat, number);
}

// Highest "<name>.NNN" in the folder, so that a gap in the numbering can be reported.
int HighestPartNumber(const wxFileName& first)
{
    // Compared as the system spells names, so that no name needs converting.
    using NativeName = std::filesystem::path::string_type;
    // GetName drops the extension, so "game.001" gives the prefix "game.".
    const NativeName prefix = NativePath::Of(first.GetName()).native() + NativeName(1, '.');
    int highest = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(NativePath::Of(first.GetPath()), error);
    // Iteration stops at the first error; names seen so far still count.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const NativeName name = it->path().filename().native();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const NativeName digits = name.substr(prefix.size());
        // Only an all-digit suffix counts: "game.007" does, "game.007.tmp" and "game.txt" do not.
        if (!std::all_of(digits.begin(), digits.end(), [](auto c) { return c >= '0' && c <= '9'; }))
            continue;
        // stoi throws for a digit run too large for int; such a name is skipped.
        try {
            highest = std::max(highest, std::stoi(digits));
        } catch (const std::exception&) {
        }
    }
    return highest;
}

uint64_t SizeOf(const wxString& path)
{
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(NativePath::Of(path), error);
    // A missing or unreadable part counts as 0 bytes.
    return error ? 0 : size;
}

} // namespace

JobArchive::JobArchive(const wxString& path) : path_(path)
{
    if (IsSplit(path)) {
        const wxFileName name(path);
        const wxString prefix = name.GetPathWithSep() + name.GetName() + ".";
        int next = kFirstFurtherPart;
        // With 002 and 003 present and 004 missing, next ends at 4; an existing 006 then gives 6 >
        // 4 and the error names the .004 file.
        for (; wxFileName::FileExists(PartPath(prefix, next)); ++next)
            parts_.push_back(PartPath(prefix, next));
        if (HighestPartNumber(name) > next)
            ExtractionFailure::Throw("Missing part of split compressed file : " + PartPath(prefix, next));
    }
    // A file whose identity cannot be read is not recorded, so Owns never matches it and Remove
    // never deletes it.
    for (const wxString& file : Files())
        if (const std::optional<FileIdentity> identity = FileIdentity::Of(file.fn_str()))
            identities_.push_back(*identity);
}

bool JobArchive::IsSplit(const wxString& path)
{
    return wxFileName(path).GetExt().IsSameAs(kFirstPartExtension, false);
}

std::vector<wxString> JobArchive::Files() const
{
    std::vector<wxString> files{path_};
    files.insert(files.end(), parts_.begin(), parts_.end());
    return files;
}

uint64_t JobArchive::JoinBytes() const
{
    uint64_t total = 0;
    for (const wxString& part : parts_)
        total += SizeOf(part);
    return total;
}

bool JobArchive::Owns(const std::optional<FileIdentity>& identity) const
{
    return identity && std::find(identities_.begin(), identities_.end(), *identity) != identities_.end();
}

void JobArchive::Join(const std::function<void()>& checkStop, size_t blockSize)
{
    // With O_APPEND each write lands at the end; the size read right after opening is the cut-back
    // point.
    joined_ = FileDescriptor::OpenNoFollow(path_.fn_str(), O_WRONLY | O_APPEND);
    if (!joined_.IsOpen() || !joined_.Size(&firstSize_))
        ExtractionFailure::Throw("Fail to open split compressed file : " + path_, errno);
    // With no parts appended_ stays false, so Restore leaves the file alone.
    if (parts_.empty())
        return;
    try {
        // Set before the first write, so even a failure inside the first block is cut back.
        appended_ = true;
        std::vector<char> buffer(blockSize);
        for (const wxString& part : parts_) {
            // Called before each part and each block; whatever it throws goes through the catch
            // below and Restore.
            checkStop();
            const FileDescriptor source = FileDescriptor::OpenNoFollow(part.fn_str(), O_RDONLY);
            if (!source.IsOpen())
                ExtractionFailure::Throw("Fail to open split compressed file : " + part, errno);
            for (;;) {
                checkStop();
                const ssize_t got = source.Read(buffer.data(), buffer.size());
                if (got == 0)
                    break;
                if (got < 0 || !joined_.WriteAll(buffer.data(), static_cast<size_t>(got)))
                    ExtractionFailure::Throw("Fail to join split compressed file : " + part, errno);
            }
        }
        // Some file systems report a full disk only when the data reaches the disk.
        if (!joined_.Sync())
            ExtractionFailure::Throw("Fail to join split compressed file : " + path_, errno);
    } catch (...) {
        // Restore's result is not looked at here; the original exception is what propagates.
        Restore();
        throw;
    }
}

bool JobArchive::Restore()
{
    if (!appended_)
        return true;
    // On failure appended_ stays true, so a later call tries the cut again.
    if (!joined_.IsOpen() || !joined_.Truncate(firstSize_))
        return false;
    appended_ = false;
    return true;
}

void JobArchive::Remove() const
{
    const std::vector<wxString> files = Files();
    // The break deletes each name at most once; a name now holding some other file matches no
    // identity and stays.
    for (size_t i = 0; i < files.size(); ++i)
        for (const FileIdentity& identity : identities_)
            if (identity.RemoveIfSame(files[i].fn_str()))
                break;
}
