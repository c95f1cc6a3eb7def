#include "config/DocumentRules.h"

#include "download/CURLer.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The same set the XML parser counts as white space.
bool IsWhiteOnly(const wxString& text)
{
    for (wxUniChar c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

} // namespace

bool DocumentRules::ReadLocalFile(const wxString& path, std::vector<char>& bytes)
{
    bytes.clear();
    if (path.empty() || !wxFileName::FileExists(path))
        return false;
    std::ifstream in(static_cast<const char*>(path.fn_str()), std::ios::binary);
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void DocumentRules::FetchWithRetries(const wxString& url, std::vector<char>& bytes)
{
    CURLer curler;
    for (int attempt = 1;; ++attempt) {
        try {
            curler.FetchToMemory(url, bytes);
            if (!bytes.empty())
                bytes.pop_back(); // the terminator the transfer appends
            return;
        } catch (const std::runtime_error&) {
            if (attempt >= kFetchAttempts) {
                bytes.clear();
                throw;
            }
        }
    }
}

bool DocumentRules::ParseXml(const std::vector<char>& bytes, wxXmlDocument& document)
{
    const size_t length = std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin();
    // Text that is not UTF-8 counts as empty, which never parses.
    if (length == 0 || wxMBConvStrictUTF8().ToWChar(nullptr, 0, bytes.data(), length) == wxCONV_FAILED)
        return false;
    // The parser reports errors through the log, which would become a message box at start-up.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), length);
    // White-space text is kept so that element texts arrive whole; ElementText skips
    // white-only nodes itself.
    return document.Load(in, "UTF-8", wxXMLDOC_KEEP_WHITESPACE_NODES) && document.GetRoot();
}

wxString DocumentRules::ElementText(const wxXmlNode* element)
{
    if (!element)
        return wxString();
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() == wxXML_CDATA_SECTION_NODE)
            return child->GetContent();
        if (child->GetType() == wxXML_TEXT_NODE && !IsWhiteOnly(child->GetContent()))
            return child->GetContent();
    }
    return wxString();
}

bool DocumentRules::IsNamed(const wxXmlNode* node, const char* name)
{
    return node && node->GetType() == wxXML_ELEMENT_NODE && node->GetName().IsSameAs(name, false);
}

wxString DocumentRules::Trimmed(wxString text)
{
    text.Trim(true).Trim(false);
    return text;
}

bool DocumentRules::FontFromText(const wxString& text, wxFont& font)
{
    // Without a running GUI toolkit the font parser aborts the process on some inputs.
    if (text.empty() || !wxTheApp || !wxTheApp->IsGUI())
        return false;
    wxFont parsed;
    if (!parsed.SetNativeFontInfoUserDesc(text) || !parsed.IsOk())
        return false;
    font = parsed;
    return true;
}

bool DocumentRules::ColourFromText(const wxString& text, wxColour& colour)
{
    wxColour parsed;
    if (text.empty() || !parsed.Set(text) || !parsed.IsOk())
        return false;
    colour = parsed;
    return true;
}

bool DocumentRules::ImageFromUrl(const wxString& url, wxImage& image)
{
    if (url.empty())
        return false;
    std::vector<char> bytes;
    try {
        FetchWithRetries(url, bytes);
    } catch (const std::runtime_error&) {
        return false;
    }
    if (bytes.empty())
        return false;
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage decoded;
    if (!decoded.LoadFile(in, wxBITMAP_TYPE_ANY) || !decoded.IsOk())
        return false;
    image = decoded;
    return true;
}
