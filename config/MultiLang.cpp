/*
 * Picks a language from the system's canonical name, reads the language document from a local file
 * or over the network, and keeps the root's font and colour plus the texts of the one lang block
 * whose code matches. Load must run before lookups: until then the table is empty and every
 * GetMessageText returns the key wrapped as "${key}". Substitute builds on GetMessageText, so an
 * unknown reference comes out unchanged, and HasMessage lets callers tell a real text from that
 * wrapped fallback.
 */
#include "config/MultiLang.h"

#include "config/DocumentRules.h"

#include <wx/intl.h>

#include <stdexcept>
#include <vector>

namespace {

struct LanguageCode
{
    const char* code;
    int32_t index;
};

// The index paired with a code here, not the code itself, is what Load stores and GetLanguageIndex
// reports.
const LanguageCode kLanguages[] = {
    {"en", 0}, {"pt", 1}, {"es", 2}, {"pl", 3}, {"fr", 4}, {"de", 5}, {"tr", 6}, {"it", 7}, {"ko", 8},
};
// Must stay equal to the "ko" entry of kLanguages, the pair any unlisted language falls back to.
const char* const kFallbackCode = "ko";
const int32_t kFallbackIndex = 8;
// Used only when the system language is unknown, so an unknown system picks English while a known
// but unlisted language picks the fallback.
const char* const kUnknownSystemCode = "en";

const char* const kReferenceOpen = "${";
const char* const kReferenceClose = "}";

// A function-local static holds the test override; empty means none, and SystemLanguageName then
// asks the toolkit.
wxString& InjectedSystemLanguage()
{
    static wxString name;
    return name;
}

// Canonical name of the system's interface language, empty when the toolkit knows none.
wxString SystemLanguageName()
{
    if (!InjectedSystemLanguage().empty())
        return InjectedSystemLanguage();
    const int language = wxLocale::GetSystemLanguage();
    // Unknown or default languages give empty, which IndexForCanonicalName maps to English.
    if (language == wxLANGUAGE_UNKNOWN || language == wxLANGUAGE_DEFAULT)
        return wxString();
    return wxLocale::GetLanguageCanonicalName(language);
}

} // namespace

MultiLang::MultiLang() = default;

int32_t MultiLang::IndexForCanonicalName(const wxString& canonicalName, wxString* code)
{
    wxString chosen;
    if (canonicalName.empty()) {
        chosen = kUnknownSystemCode;
    } else {
        const size_t underscore = canonicalName.find('_');
        // The part before the first underscore is lowered, so "pt_BR" gives "pt" and index 1; a
        // name with no underscore is kept as written, and the case-insensitive match below still
        // finds "DE".
        chosen = underscore == wxString::npos ? canonicalName : canonicalName.substr(0, underscore).Lower();
    }
    for (const LanguageCode& language : kLanguages) {
        if (chosen.IsSameAs(language.code, false)) {
            if (code)
                *code = chosen;
            return language.index;
        }
    }
    // Any other language, for example "ja_JP", gives "ko" and 8.
    if (code)
        *code = kFallbackCode;
    return kFallbackIndex;
}

void MultiLang::SetSystemLanguageForTesting(const wxString& canonicalName)
{
    InjectedSystemLanguage() = canonicalName;
}

void MultiLang::Load(const wxString& url)
{
    wxString code;
    // The code, not the index, selects the lang block further down.
    languageIndex_ = IndexForCanonicalName(SystemLanguageName(), &code);

    std::vector<char> bytes;
    // A readable local file at the URL wins; the network is tried only when it cannot be read.
    if (!DocumentRules::ReadLocalFile(url, bytes))
        DocumentRules::FetchWithRetries(url, bytes);
    if (bytes.empty())
        throw std::runtime_error("Fail to get user interface information");

    XmlTree tree;
    if (!DocumentRules::ParseXml(bytes, tree))
        throw std::runtime_error("Fail to load user interface information");
    const XmlTree::Element& root = tree.Root();

    wxFont font;
    // A font or colour that fails to parse falls back to an invalid font (the toolkit's normal
    // one) and black.
    defaultFont_ =
        DocumentRules::FontFromText(DocumentRules::Attribute(root, "font"), font) ? font : wxFont();
    wxColour colour;
    defaultColour_ =
        DocumentRules::ColourFromText(DocumentRules::Attribute(root, "color"), colour) ? colour : *wxBLACK;

    // Cleared before the search so a reload that finds no matching block leaves an empty table
    // rather than the previous language's texts.
    messages_.clear();
    const XmlTree::Element* block = nullptr;
    // Only the first lang element whose code matches without regard to case is read; later ones
    // are ignored.
    for (size_t index : root.children) {
        const XmlTree::Element& child = tree.At(index);
        if (DocumentRules::IsNamed(child, "lang") &&
            DocumentRules::Attribute(child, "code").IsSameAs(code, false)) {
            block = &child;
            break;
        }
    }
    if (!block)
        return;
    for (size_t index : block->children) {
        const XmlTree::Element& msg = tree.At(index);
        if (!DocumentRules::IsNamed(msg, "msg"))
            continue;
        // The first text of a repeated key counts.
        messages_.emplace(DocumentRules::Attribute(msg, "id").ToStdWstring(),
                          DocumentRules::ElementText(msg));
    }
}

wxString MultiLang::GetMessageText(const wxString& key) const
{
    const auto found = messages_.find(DocumentRules::Trimmed(key).ToStdWstring());
    if (found != messages_.end())
        return found->second;
    // The fallback wraps the key untrimmed, so " x " with no text for x comes back as "${ x }",
    // exactly the reference Substitute found.
    return kReferenceOpen + key + kReferenceClose;
}

bool MultiLang::HasMessage(const wxString& key) const
{
    return messages_.count(DocumentRules::Trimmed(key).ToStdWstring()) != 0;
}

wxString MultiLang::Substitute(const wxString& text, int32_t) const
{
    // Scans left to right from position, copying the text between references and appending each
    // replacement; whatever follows the last complete reference is copied unchanged.
    if (text.empty())
        return wxString();
    const wxString open(kReferenceOpen);
    const wxString close(kReferenceClose);
    wxString result;
    size_t position = 0;
    for (;;) {
        const size_t start = text.find(open, position);
        if (start == wxString::npos)
            break;
        // For "a${x}b${y" the first pass yields "a" plus the text of x, the second finds no
        // closing brace, and "b${y" is appended as it stands.
        const size_t end = text.find(close, start + open.length());
        // No closing brace after this opening means none after any later one either.
        if (end == wxString::npos)
            break;
        result += text.substr(position, start - position);
        const size_t nameStart = start + open.length();
        result += GetMessageText(text.substr(nameStart, end - nameStart));
        position = end + close.length();
    }
    result += text.substr(position);
    return result;
}
