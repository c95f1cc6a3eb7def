/*
 * Checks an installed game and turns what fails into a narrowed download record. Load fills items_
 * and sources_ in step, so sources_[i] tells where items_[i] came from: the manifest, or the
 * configuration when the manifest cannot be loaded. Verify runs the check on another thread while
 * a local event loop updates the gauge, and keeps the indices of wrong items in wrong_.
 * PrepareRefetch maps those indices through sources_ to URLs and archives, so the order is Load,
 * Verify, PrepareRefetch, then Archives, Entries and Repaired. Stop is meant for handlers that run
 * inside Verify's loop.
 */
#include "download/DownloadWindowRepair.h"

#include "Pindle/log/logger"
#include "config/GameConfig.h"
#include "download/AfterInstallTexts.h"
#include "download/JobArchive.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "platform/RegistryStore.h"
#include "ui/ColorGage.h"
#include "ui/DownloadWindowHelper.h"
#include "ui/ImageLabel.h"

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>

namespace {
// How often the window looks at the check: its progress and its end.
const int kVerifyPollMs = 50;
const char* const kNoManifestText = "No install manifest, verifying against the configuration : ";
const char* const kNotInConfigText = "Not in the configuration, cannot be fetched again : ";
const wxChar kSeparator = '/';
} // namespace

DownloadWindowRepair::DownloadWindowRepair(const GameConfig* config, ResumerInfo* record,
                                           const wxString& manifestPath)
    : config_(config), record_(record), manifestPath_(manifestPath)
{
}

DownloadWindowRepair::~DownloadWindowRepair() = default;

wxString DownloadWindowRepair::InFolder(const wxString& relative) const
{
    // Load strips trailing separators from folder_, so "C:/Games/" and "bin/x" join as
    // "C:/Games/bin/x" with exactly one separator.
    return folder_ + kSeparator + relative;
}

bool DownloadWindowRepair::Load(const wxString& folder)
{
    // Both lists are cleared together so a repeated Load cannot leave their indices out of step.
    items_.clear();
    sources_.clear();
    try {
        manifest_ = InstallManifest::Load(manifestPath_);
    } catch (const std::exception& error) {
        Logger::ErrorLog(kNoManifestText + wxString::FromUTF8(error.what()));
        folder_ = folder;
        // The registration knows where an older install went.
        wxString location;
        // A non-empty install location in the registry overrides the folder passed in.
        const auto key = RegistryStore().OpenKey(RegistryStore::Root::LocalMachine,
                                                 config_->installer->CtrlText("RegRoute"));
        if (key && key->GetString("InstallLocation", &location) && !location.empty())
            folder_ = location;
        // The length test keeps a lone "/" intact, while any other trailing separators go.
        while (folder_.length() > 1 && folder_.Last() == kSeparator)
            folder_.RemoveLast();
        LoadFromConfig();
        return !items_.empty();
    }
    folder_ = manifest_.installFolder;
    while (folder_.length() > 1 && folder_.Last() == kSeparator)
        folder_.RemoveLast();
    // A manifest file without a SHA-256 is checked by size only; its source keeps its manifest
    // index and URL.
    for (size_t i = 0; i < manifest_.files.size(); ++i) {
        const InstallManifest::File& file = manifest_.files[i];
        InstallVerifier::Item item;
        item.path = InFolder(file.path);
        item.size = file.size;
        item.kind = file.sha256.empty() ? InstallVerifier::Kind::SizeOnly : InstallVerifier::Kind::Sha256;
        item.sha256 = file.sha256;
        items_.push_back(item);
        sources_.push_back({true, i, file.url});
    }
    for (size_t a = 0; a < manifest_.archives.size(); ++a)
        for (const InstallManifest::Entry& entry : manifest_.archives[a].entries) {
            InstallVerifier::Item item;
            item.path = InFolder(entry.path);
            item.size = entry.size;
            // An archive entry has no URL of its own: its source keeps the archive index, since
            // the whole archive is what gets fetched again.
            item.kind = entry.link ? InstallVerifier::Kind::Link : InstallVerifier::Kind::Crc32;
            item.crc32 = entry.crc32;
            items_.push_back(item);
            sources_.push_back({false, a, wxString()});
        }
    return !items_.empty();
}

// Archive paths are collected first so they are left out of the check. For a split archive, each
// configured file whose name starts with the archive's stem plus a dot also counts: "data.001" has
// stem "data", so "data.002" is excluded.
void DownloadWindowRepair::LoadFromConfig()
{
    // The archives themselves went once they were unpacked; what they held is unknown here.
    std::set<wxString> archiveFiles;
    for (const wxString& archive : config_->UncompressTargets(folder_)) {
        archiveFiles.insert(archive);
        if (JobArchive::IsSplit(archive)) {
            const wxString stem = archive.BeforeLast('.');
            for (const ResumeFile& file : ResumerInfo::FromConfig(config_->files).files)
                if (ResumerInfo::JoinPath(folder_, ResumerInfo::FileNameOfUrl(file.url))
                        .StartsWith(stem + "."))
                    archiveFiles.insert(ResumerInfo::JoinPath(folder_, ResumerInfo::FileNameOfUrl(file.url)));
        }
    }
    for (const FileEntry& file : config_->files) {
        // Without a manifest only a file with a SHA-256 can be checked.
        if (file.sha256.empty())
            continue;
        const wxString name = ResumerInfo::FileNameOfUrl(file.url);
        const wxString path = ResumerInfo::JoinPath(folder_, name);
        if (name.empty() || archiveFiles.count(path))
            continue;
        InstallVerifier::Item item;
        item.path = path;
        unsigned long long size = 0;
        // The file's hash field is read as its size, after trimming spaces on both sides.
        file.hash.Strip(wxString::both).ToULongLong(&size);
        item.size = size;
        item.kind = InstallVerifier::Kind::Sha256;
        item.sha256 = file.sha256;
        items_.push_back(item);
        // Here the source index is the item's own index; for a plain source PrepareRefetch uses
        // only its URL.
        sources_.push_back({true, items_.size() - 1, file.url});
    }
}

bool DownloadWindowRepair::Verify(ColorGage* gauge, const wxString& progressTemplate, ImageLabel* label,
                                  const wxString& text)
{
    // The verifier is kept in a member so Stop can reach it while the loop below runs.
    verifier_ = std::make_unique<InstallVerifier>(items_);
    InstallVerifier& verifier = *verifier_;
    if (label)
        label->SetText(text);
    std::vector<size_t> wrong;
    // The thread captures verifier and wrong by reference; both outlive it because checking.get()
    // waits for its end.
    auto checking = std::async(std::launch::async,
                               [&] { return verifier.Run(InstallVerifier::DefaultThreads(), &wrong); });
    {
        // The loop and timer live in this block, so the timer is destroyed before the result is
        // taken.
        wxGUIEventLoop loop;
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const uint64_t total = verifier.TotalBytes();
            const uint64_t done = verifier.BytesDone();
            if (gauge)
                gauge->SetValueAndText(
                    Status::PercentOf(done, total),
                    DownloadWindowHelper::FormatProgress(progressTemplate, total, done, done == 0));
            // The zero wait only polls; the loop ends within one tick, at most 50 ms, after the
            // check finishes.
            if (checking.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                loop.ScheduleExit();
        });
        poll.Start(kVerifyPollMs);
        loop.Run();
    }
    // get also rethrows any exception that escaped Run.
    const bool complete = checking.get();
    verifier_.reset();
    // These are indices into items_ and, through them, into sources_.
    wrong_ = wrong;
    return complete;
}

wxString DownloadWindowRepair::Summary(const MultiLang* lang) const
{
    return AfterInstallTexts(lang).Get("S_VERIFIED", {{"checked", wxString::Format("%zu", Checked())},
                                                      {"repaired", wxString::Format("%zu", Repaired())}});
}

void DownloadWindowRepair::Stop()
{
    if (verifier_)
        verifier_->Stop();
}

bool DownloadWindowRepair::PrepareRefetch()
{
    std::set<wxString> urls;
    std::set<size_t> archives;
    archives_.clear();
    entries_.clear();
    for (size_t i : wrong_) {
        const Source& source = sources_[i];
        if (source.plain) {
            std::error_code ignored;
            // Fetched again from its first byte; a link in its place goes as a link.
            std::filesystem::remove(std::filesystem::u8path(items_[i].path.utf8_string()), ignored);
            // URLs are compared lowercased, so a difference in case between the manifest and the
            // record still matches.
            urls.insert(source.url.Lower());
        } else {
            archives.insert(source.index);
            entries_.push_back(items_[i].path);
        }
    }
    // Every part of an affected archive is fetched again; the archive is listed under the file
    // name of its own URL in the folder.
    for (size_t a : archives) {
        const InstallManifest::Archive& archive = manifest_.archives[a];
        for (const InstallManifest::Part& part : archive.parts)
            urls.insert(part.url.Lower());
        archives_.push_back(InFolder(ResumerInfo::FileNameOfUrl(archive.url)));
    }
    std::vector<ResumeFile> fetch;
    std::set<wxString> found;
    // found.insert fails for a URL already taken, so each file enters the record once. Its
    // progress is reset so it is fetched from its first byte.
    for (const ResumeFile& file : record_->files)
        if (urls.count(file.url.Lower()) && found.insert(file.url.Lower()).second) {
            ResumeFile again = file;
            again.downloadedSize = 0;
            again.segments.clear();
            fetch.push_back(again);
        }
    // A URL that no record file carries is only logged and is not fetched.
    for (const wxString& url : urls)
        if (!found.count(url))
            Logger::ErrorLog(kNotInConfigText + url);
    repaired_ = 0;
    // An entry counts as repaired only if every part of its archive was found. An archive with
    // parts A and B where only A is in the record adds nothing.
    for (size_t i : wrong_) {
        const Source& source = sources_[i];
        bool fetched = true;
        if (source.plain)
            fetched = found.count(source.url.Lower()) > 0;
        else
            for (const InstallManifest::Part& part : manifest_.archives[source.index].parts)
                fetched = fetched && found.count(part.url.Lower()) > 0;
        repaired_ += fetched ? 1 : 0;
    }
    // The record is replaced entirely and its download folder becomes the checked folder.
    record_->files = fetch;
    record_->SetDownloadDir(folder_);
    return !fetch.empty();
}
