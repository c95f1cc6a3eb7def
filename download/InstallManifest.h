#pragma once

#include "platform/RegistryStore.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

// What an install wrote, kept in the work folder so that a later run can verify, repair and
// remove exactly that. Paths of files and entries are relative to the install folder, with "/"
// between their parts.
class InstallManifest
{
  public:
    static const char* const kFileName;

    // A downloaded file kept as it is.
    struct File
    {
        wxString path;
        wxString url;
        uint64_t size = 0;
        wxString sha256; // lower-case hex; empty when the configuration gives none
    };
    // One file or link an archive held, as its central directory describes it.
    struct Entry
    {
        wxString path;
        uint64_t size = 0;
        uint32_t crc32 = 0;
        bool link = false; // the data is the link's target
    };
    // One downloaded file of an archive: the archive itself, or one part of a split archive.
    struct Part
    {
        wxString url;
        uint64_t size = 0;
    };
    struct Archive
    {
        wxString url;      // of its first part
        uint64_t size = 0; // of all its parts
        std::vector<Part> parts;
        std::vector<Entry> entries;
    };
    // A key of the registration store the install wrote.
    struct RegistryKey
    {
        wxString root; // "LocalMachine", "CurrentUser" or "ClassesRoot"
        wxString path;
    };

    wxString name; // the game's, as the registration shows it
    wxString installFolder;
    std::vector<File> files;
    std::vector<Archive> archives;
    // Desktop shortcuts and the menu entry, as full paths.
    std::vector<wxString> shortcuts;
    wxString menuEntry;
    std::vector<RegistryKey> registryKeys;

    // The manifest's file in the folder of the resume record.
    static wxString PathNextTo(const wxString& resumeFilePath);

    // Throws std::runtime_error when the file cannot be read or is not a manifest in every
    // member: a manifest that is partly wrong would lead a removal astray.
    static InstallManifest Load(const wxString& path);
    // Written to a temporary file in the same folder, synced and renamed into place; false on
    // failure, an older manifest then stays as it was.
    bool Save(const wxString& path) const;

    std::string ToJson() const;
    // Throws std::runtime_error ("Invalid install manifest : " and what is wrong).
    static InstallManifest FromJson(const std::string& text);

    // A root as the manifest names it, and back; false for a name that is none.
    static wxString RootName(RegistryStore::Root root);
    static bool RootOf(const wxString& name, RegistryStore::Root* root);

    // Every file and entry: the number a verification checks.
    size_t CountChecked() const;
    // Whether a relative path stays inside the folder it is relative to: no empty, "." or ".."
    // part, not absolute.
    static bool IsContainedPath(const wxString& path);
};
