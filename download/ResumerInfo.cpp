/*
 * Reads, checks and writes the resume record as XML, and derives each file's local path from its
 * URL. Load parses the file through a depth-limited XmlTree and turns each resume_file child of
 * the root into a ResumeFile. Check builds a fresh record with FromConfig, compares it with the
 * loaded one through URL indexes, and returns the fresh one on any mismatch. Save builds a
 * wxXmlDocument, writes it to a temporary file in the record's folder and replaces the record with
 * it. SetDownloadDir recomputes paths through FileNameOfUrl and JoinPath.
 */
#include "download/ResumerInfo.h"

#include "Pindle/log/logger"
#include "config/DocumentRules.h"
#include "config/XmlTree.h"
#include "platform/NativePath.h"
#include "platform/PositionalFile.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const char* const kRootName = "resume";
const char* const kDownloadDirName = "download_dir";
const char* const kFileName = "resume_file";
const char* const kAnnouncedSizeName = "announced_size";
const char* const kValidatorName = "validator";
const char* const kSegmentName = "segment";
const char* const kSegmentStartName = "start";
const char* const kSegmentEndName = "end";
const char* const kEncoding = "UTF-8";
const int kIndentStep = 1;
const char* const kUninstallerName = "uninst.exe";
// The root, its children and the files' segments; nothing below them is read.
const size_t kReadDepth = 3;

// False when the file is missing, cannot be opened, or the read hit a stream error. An empty file
// gives true with no bytes, and Load then rejects it.
bool ReadWholeFile(const wxString& path, std::vector<char>& bytes)
{
    if (!wxFileName::FileExists(path))
        return false;
    std::ifstream in(NativePath::Of(path), std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail but not bad, so only bad marks a failed read.
    return !in.bad();
}

// Strict unsigned decimal; anything else reads as 0.
uint64_t ParseSize(const wxString& text)
{
    if (text.empty())
        return 0;
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const unsigned kBase = 10;
    uint64_t value = 0;
    for (wxUniChar ch : text) {
        // Any sign, space or other character makes the whole text 0, for example "-5" or "12a".
        if (ch < '0' || ch > '9')
            return 0;
        const unsigned digit = static_cast<unsigned>(ch.GetValue() - '0');
        // value * 10 + digit passes the maximum exactly when value > (max - digit) / 10. With max
        // 18446744073709551615 and value 1844674407370955161, a final 5 passes and a final 6
        // returns 0.
        if (value > (kMax - digit) / kBase)
            return 0;
        value = value * kBase + digit;
    }
    return value;
}

wxString FormatSize(uint64_t value)
{
    // The record keeps sizes as signed 64-bit decimal text.
    return wxString::Format("%" wxLongLongFmtSpec "d", static_cast<wxLongLong_t>(value));
}

bool IsSeparator(wxUniChar ch)
{
    // Both kinds of slash count, so a URL written with backslashes still splits at its last
    // folder.
    return ch == '/' || ch == '\\';
}

// The folder a file is kept in: its own destdir, else the download folder.
wxString FolderOf(const ResumeFile& file, const wxString& downloadDir)
{
    return file.destdir.empty() ? downloadDir : file.destdir;
}

// Sizes, segments and path stay empty, so the file counts as not started.
ResumeFile FromEntry(const FileEntry& entry)
{
    ResumeFile file;
    file.group = entry.group;
    file.id = entry.id;
    file.url = entry.url;
    file.hash = entry.hash;
    file.destdir = entry.destDir;
    file.useTimestamp = entry.useTimestamp;
    file.sha256 = entry.sha256;
    return file;
}

} // namespace

ResumerInfo ResumerInfo::FromConfig(const std::vector<FileEntry>& configFiles)
{
    ResumerInfo fresh;
    for (const FileEntry& entry : configFiles)
        fresh.files.push_back(FromEntry(entry));
    return fresh;
}

ResumerInfo ResumerInfo::Load(const wxString& path)
{
    try {
        std::vector<char> bytes;
        if (!ReadWholeFile(path, bytes))
            throw std::runtime_error("can't open resumer file");
        // A flat tree: a record nested deeper than the stack allows must fail, not crash.
        XmlTree tree;
        // Parse is reached only with bytes, so a zero-length record fails here like an unreadable
        // one.
        if (bytes.empty() || !tree.Parse(bytes.data(), bytes.size(), kReadDepth))
            throw std::runtime_error("fail to load resumer xml");

        ResumerInfo record;
        // Only the root's direct children are looked at, and children with other names are
        // skipped.
        for (size_t index : tree.Root().children) {
            const XmlTree::Element& node = tree.At(index);
            if (DocumentRules::IsNamed(node, kDownloadDirName)) {
                record.SetDownloadDir(DocumentRules::ElementText(node));
            } else if (DocumentRules::IsNamed(node, kFileName)) {
                ResumeFile file;
                file.group = DocumentRules::Attribute(node, "group");
                file.url = DocumentRules::Attribute(node, "url");
                file.hash = DocumentRules::Attribute(node, "hash");
                file.id = DocumentRules::Attribute(node, "id");
                file.destdir = DocumentRules::Attribute(node, "destdir");
                // A missing or malformed size reads as 0, so it claims nothing downloaded.
                file.fileSize = ParseSize(DocumentRules::Attribute(node, "file_size"));
                file.downloadedSize = ParseSize(DocumentRules::Attribute(node, "downloaded_size"));
                file.announcedSize = ParseSize(DocumentRules::Attribute(node, kAnnouncedSizeName));
                file.validator = DocumentRules::Attribute(node, kValidatorName);
                for (size_t child : node.children) {
                    const XmlTree::Element& segment = tree.At(child);
                    if (DocumentRules::IsNamed(segment, kSegmentName))
                        file.segments.emplace_back(ParseSize(DocumentRules::Attribute(segment, kSegmentStartName)),
                                                   ParseSize(DocumentRules::Attribute(segment, kSegmentEndName)));
                }
                record.files.push_back(file);
            }
        }
        return record;
    } catch (const std::exception& e) {
        // Every std::exception, whether from reading, parsing or allocation, is rethrown with one
        // prefix as std::runtime_error.
        throw std::runtime_error(std::string("Erro on load resumer ") + e.what());
    }
}

bool ResumerInfo::Save(const wxString& path) const
{
    // SetRoot hands root to the document, and AddChild hands each node to its parent, so the
    // document's destructor frees every node created with new here.
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, kRootName);
    wxXmlDocument document;
    document.SetVersion("1.0");
    document.SetFileEncoding(kEncoding);
    document.SetRoot(root);

    auto* dirNode = new wxXmlNode(wxXML_ELEMENT_NODE, kDownloadDirName);
    dirNode->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxEmptyString, downloadDir));
    root->AddChild(dirNode);
    for (const ResumeFile& file : files) {
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, kFileName);
        node->AddAttribute("group", file.group);
        node->AddAttribute("url", file.url);
        node->AddAttribute("hash", file.hash);
        node->AddAttribute("id", file.id);
        node->AddAttribute("file_size", FormatSize(file.fileSize));
        node->AddAttribute("downloaded_size", FormatSize(file.downloadedSize));
        // Written only when known, so a record without them keeps its earlier form.
        if (file.announcedSize != 0)
            node->AddAttribute(kAnnouncedSizeName, FormatSize(file.announcedSize));
        if (!file.validator.empty())
            node->AddAttribute(kValidatorName, file.validator);
        for (const auto& range : file.segments) {
            auto* segment = new wxXmlNode(wxXML_ELEMENT_NODE, kSegmentName);
            segment->AddAttribute(kSegmentStartName, FormatSize(range.first));
            segment->AddAttribute(kSegmentEndName, FormatSize(range.second));
            node->AddChild(segment);
        }
        root->AddChild(node);
    }

    // Silences wxWidgets' error logging for the temporary file's creation, writing, rename and
    // removal below.
    wxLogNull quiet;
    wxFile temp;
    // Same folder as the record, so the rename never crosses file systems.
    const wxString tempPath = wxFileName::CreateTempFileName(path + ".", &temp);
    if (tempPath.empty())
        return false;
    bool written = false;
    {
        wxFileOutputStream output(temp);
        // The stream only wraps temp. Leaving the block ends it before temp itself is flushed and
        // closed, and IsOk catches a write error that Save's result missed.
        written = document.Save(output, kIndentStep) && output.IsOk();
    }
    written = written && temp.Flush() && temp.Close();
    // On any failure the temporary file is removed, and the record at path is left as it was.
    if (!written || !PositionalFile::Replace(tempPath, path)) {
        temp.Close();
        wxRemoveFile(tempPath);
        return false;
    }
    // Without it a power cut may undo the rename, and the record would lag behind the files.
    PositionalFile::SyncFolder(wxFileName(path).GetPath());
    return true;
}

void ResumerInfo::SetDownloadDir(const wxString& dir)
{
    downloadDir = dir;
    for (ResumeFile& file : files) {
        // The path comes out empty when the URL names no file or the folder is empty, since
        // JoinPath returns empty then.
        file.path = JoinPath(FolderOf(file, dir), FileNameOfUrl(file.url));
        if (file.destdir.empty())
            continue;
        // An old uninstaller in the target folder would be taken for the new one.
        const wxString uninstaller = file.destdir + kUninstallerName;
        if (wxFileExists(uninstaller)) {
            wxLogNull quiet;
            wxRemoveFile(uninstaller);
        }
    }
}

ResumeFile* ResumerInfo::FindByUrl(const wxString& url)
{
    // Case-insensitive linear search; the first file whose URL matches is returned.
    for (ResumeFile& file : files)
        if (file.url.IsSameAs(url, false))
            return &file;
    return nullptr;
}

const ResumeFile* ResumerInfo::FindByUrl(const wxString& url) const
{
    // Reuses the non-const search, which only reads the list.
    return const_cast<ResumerInfo*>(this)->FindByUrl(url);
}

ResumerInfo::UrlIndex ResumerInfo::IndexByUrl() const
{
    UrlIndex index;
    for (size_t i = 0; i < files.size(); ++i)
        index.emplace(files[i].url.Lower(), i);
    return index;
}

ResumeFile* ResumerInfo::FindByUrl(const wxString& url, const UrlIndex& index)
{
    const auto found = index.find(url.Lower());
    // An index built before the list shrank gives nullptr rather than an index past the end.
    return found == index.end() || found->second >= files.size() ? nullptr : &files[found->second];
}

const ResumeFile* ResumerInfo::FindByUrl(const wxString& url, const UrlIndex& index) const
{
    return const_cast<ResumerInfo*>(this)->FindByUrl(url, index);
}

ResumerInfo ResumerInfo::Check(const wxString& path, const std::vector<FileEntry>& configFiles)
{
    ResumerInfo fresh = FromConfig(configFiles);
    try {
        // Any throw inside the try returns the fresh record, whose valid stays false.
        if (!wxFileExists(path) || !wxFileName::IsFileReadable(path) || !wxFileName::IsFileWritable(path))
            throw std::runtime_error("file not found");

        ResumerInfo loaded = Load(path);

        // Equal counts plus every configured URL found below means both records hold the same set
        // of URLs.
        if (loaded.files.size() != fresh.files.size())
            throw std::runtime_error("inconsistent information");
        const UrlIndex loadedIndex = loaded.IndexByUrl();
        for (const ResumeFile& want : fresh.files) {
            const ResumeFile* have = loaded.FindByUrl(want.url, loadedIndex);
            // The hash is compared as text, ignoring case.
            if (!have || !have->url.IsSameAs(want.url, false) || !have->hash.IsSameAs(want.hash, false))
                throw std::runtime_error("inconsistent information");
        }

        const UrlIndex freshIndex = fresh.IndexByUrl();
        // These fields are not kept in the file, so they come back from the configuration by URL.
        for (ResumeFile& file : loaded.files) {
            if (const ResumeFile* config = fresh.FindByUrl(file.url, freshIndex)) {
                file.destdir = config->destdir;
                file.useTimestamp = config->useTimestamp;
                file.sha256 = config->sha256;
            }
        }

        const wxString& dir = loaded.downloadDir;
        // The download folder itself must exist and be readable and writable, or the whole record
        // is dropped.
        if (dir.empty() || !wxDirExists(dir) || !wxFileName::IsDirReadable(dir) ||
            !wxFileName::IsDirWritable(dir))
            throw std::runtime_error("invalid resume file");
        // Each file is judged on its own: one that does not fit its record starts over alone.
        for (ResumeFile& file : loaded.files) {
            const wxString local = JoinPath(FolderOf(file, dir), FileNameOfUrl(file.url));
            // Takes the furthest byte the record claims: the head or the end of any segment. With
            // downloadedSize 100 and a segment [300,500), reach is 500. A 400-byte file then
            // restarts, while a 600-byte one is kept.
            uint64_t reach = file.downloadedSize;
            for (const auto& range : file.segments)
                reach = std::max(reach, range.second);
            const wxULongLong length =
                !local.empty() && wxFileExists(local) ? wxFileName::GetSize(local) : wxULongLong(wxInvalidSize);
            // A longer file holds bytes written after the record was saved; the worker cuts them.
            if (length == wxInvalidSize || length.GetValue() < reach) {
                // Only a file that exists but is too short for a real claim is logged. A missing
                // file or an empty claim restarts silently.
                if (reach > 0 && length != wxInvalidSize)
                    Logger::DebugLog("Check resume : file does not fit its record, restart : " + file.url);
                file.downloadedSize = 0;
                file.segments.clear();
            }
        }

        // This is the only place valid becomes true.
        loaded.valid = true;
        return loaded;
    } catch (const std::exception& e) {
        Logger::DebugLog(wxString("Check resume : ") + e.what());
        return fresh;
    }
}

wxString ResumerInfo::FileNameOfUrl(const wxString& url)
{
    wxString rest = url;
    const size_t suffix = rest.find_first_of("?#");
    if (suffix != wxString::npos)
        rest.erase(suffix);
    // Without this, a URL with no path would name its host.
    const size_t scheme = rest.find("://");
    if (scheme != wxString::npos) {
        const size_t pathStart = rest.find_first_of("/\\", scheme + 3);
        rest = pathStart == wxString::npos ? wxString() : rest.substr(pathStart);
    }
    size_t nameStart = 0;
    // Scans backwards for the last separator; with none, the whole rest is the name.
    for (size_t i = rest.length(); i > 0; --i) {
        if (IsSeparator(rest[i - 1])) {
            nameStart = i;
            break;
        }
    }
    const wxString name = rest.substr(nameStart);
    if (name.empty() || name == "." || name == "..") {
        Logger::ErrorLog("Invalid file name of url : " + url);
        return wxString();
    }
    return name;
}

wxString ResumerInfo::JoinPath(const wxString& folder, const wxString& name)
{
    if (folder.empty() || name.empty())
        return wxString();
    // Avoids a doubled separator: "C:/dl/" and "a.zip" give "C:/dl/a.zip".
    if (IsSeparator(folder.Last()))
        return folder + name;
    return folder + wxFileName::GetPathSeparator() + name;
}
