#pragma once

#include <wx/string.h>

#include <utility>
#include <vector>

class MultiLang;

// The texts of verifying, repairing and uninstalling: the language document's when it has
// them, else their English wording, as older documents have none. Values replace "#{name}"
// references.
class AfterInstallTexts
{
  public:
    explicit AfterInstallTexts(const MultiLang* lang) : lang_(lang) {}

    using Values = std::vector<std::pair<wxString, wxString>>;
    wxString Get(const wxString& key, const Values& values = {}) const;
    // The English wording of a key; empty for a key of no text here.
    static wxString English(const wxString& key);

  private:
    const MultiLang* lang_;
};
