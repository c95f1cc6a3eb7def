#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <cstdint>
#include <unordered_map>

// The language tables: message texts of the language that matches the system's.
class MultiLang
{
public:
    MultiLang();

    // Chooses the language, fetches (local file first, then up to 3 attempts) and parses.
    void Load(const wxString& url);

    // Text of the trimmed key, or "${" + key + "}" when the table has none.
    wxString GetMessageText(const wxString& key) const;
    // True when the table has a text for the trimmed key.
    bool HasMessage(const wxString& key) const;
    // Replaces every "${name}" by GetMessageText(name); replaced texts are not scanned again.
    wxString Substitute(const wxString& text, int32_t languageIndex = 0) const;

    wxFont GetDefaultFont() const { return defaultFont_; }        // invalid = normal font
    wxColour GetDefaultColour() const { return defaultColour_; }
    int32_t GetLanguageIndex() const { return languageIndex_; }

    // Index of a canonical language name such as "ja_JP"; unknown codes give 8 ("ko").
    static int32_t IndexForCanonicalName(const wxString& canonicalName, wxString* code = nullptr);

    // Lets tests choose the system language; empty restores the real one.
    static void SetSystemLanguageForTesting(const wxString& canonicalName);

private:
    int32_t languageIndex_ = 0;
    wxFont defaultFont_;
    wxColour defaultColour_{0, 0, 0};
    std::unordered_map<std::wstring, wxString> messages_;
};
