#pragma once

#include <wx/string.h>

#include <memory>
#include <utility>
#include <vector>

// A small file-backed registry: one folder tree per root, one file per key, string values as
// UTF-8 text. Key paths are split at "\"; every part stays a plain name inside the store, so
// ".." or an absolute part cannot reach outside it. Key and value names match without regard
// to letter case.
class RegistryStore
{
  public:
    enum class Root { LocalMachine, CurrentUser, ClassesRoot };

    // An open key. Values are written through to the key's file at once.
    class Key
    {
      public:
        explicit Key(wxString file);
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;

        // An empty name is the key's default value.
        bool SetString(const wxString& name, const wxString& value);
        bool GetString(const wxString& name, wxString* value) const;
        // Names and values in the order they were first written.
        std::vector<std::pair<wxString, wxString>> Values() const;

      private:
        wxString file_;
    };

    // The store under the user's data folder.
    RegistryStore();
    explicit RegistryStore(const wxString& folder);

    // Opens the key, creating it and its parents when missing; nullptr when that fails.
    std::unique_ptr<Key> CreateKey(Root root, const wxString& path) const;
    // Opens an existing key; nullptr when there is none.
    std::unique_ptr<Key> OpenKey(Root root, const wxString& path) const;
    // Removes the key with its values and subkeys; true when it is gone (or never was).
    bool DeleteKey(Root root, const wxString& path) const;

    const wxString& Folder() const { return folder_; }
    static wxString DefaultFolder();

    // Text of one values file, and its reverse; exposed for the store's own tests.
    static wxString FormatValues(const std::vector<std::pair<wxString, wxString>>& values);
    static std::vector<std::pair<wxString, wxString>> ParseValues(const wxString& text);

  private:
    std::unique_ptr<Key> Resolve(Root root, const wxString& path, bool create) const;

    wxString folder_;
};
