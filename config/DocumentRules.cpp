/*
 * Static helpers that get a document's bytes (ReadLocalFile, or FetchWithRetries when that returns
 * false), parse them into an XmlTree three levels deep, and read element names, attributes, text,
 * fonts, colours and fetched images. The loaders call them in that order: bytes, then ParseXml,
 * then the readers on the tree's elements.
 */
#include "config/DocumentRules.h"

#include "download/CURLer.h"
#include "platform/NativePath.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Root, its children and theirs: nothing below is ever read.
const size_t kReadDepth = 3;

} // namespace

bool DocumentRules::ReadLocalFile(const wxString& path, std::vector<char>& bytes)
{
    bytes.clear();
    // bytes is cleared first, so a false result always leaves it empty; an empty path is rejected
    // without touching the file system.
    if (path.empty() || !wxFileName::FileExists(path))
        return false;
    std::ifstream in(NativePath::Of(path), std::ios::binary);
    // A file that exists but cannot be opened still returns true with no bytes; callers treat
    // empty bytes as failure.
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void DocumentRules::FetchWithRetries(const wxString& url, std::vector<char>& bytes)
{
    CURLer curler;
    // Only std::runtime_error is retried, with no pause between attempts; on attempt 3
    // (kFetchAttempts) the error is rethrown after bytes are cleared. Other exception types leave
    // at once.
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

bool DocumentRules::ParseXml(const std::vector<char>& bytes, XmlTree& tree)
{
    // Only the bytes before the first NUL count, so anything after an embedded zero is ignored.
    const size_t length = std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin();
    // Text that is not UTF-8 counts as empty, which never parses.
    if (length == 0 || wxMBConvStrictUTF8().ToWChar(nullptr, 0, bytes.data(), length) == wxCONV_FAILED)
        return false;
    return tree.Parse(bytes.data(), length, kReadDepth);
}

wxString DocumentRules::ElementText(const XmlTree::Element& element)
{
    return wxString::FromUTF8(element.text);
}

bool DocumentRules::IsNamed(const XmlTree::Element& element, const char* name)
{
    const std::string& actual = element.name;
    const size_t length = std::strlen(name);
    if (actual.size() != length)
        return false;
    // The unsigned char casts keep std::tolower defined for bytes above 127; the fold is per byte,
    // so only ASCII letters match across case.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(actual[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

wxString DocumentRules::Attribute(const XmlTree::Element& element, const char* name)
{
    // The first attribute with that exact name wins if the element repeats it.
    for (const auto& attribute : element.attributes)
        if (attribute.first == name)
            return wxString::FromUTF8(attribute.second);
    return wxString();
}

wxString DocumentRules::Trimmed(wxString text)
{
    // Trim(true) strips the right end, Trim(false) the left.
    text.Trim(true).Trim(false);
    return text;
}

bool DocumentRules::FontFromText(const wxString& text, wxFont& font)
{
    // Without a running GUI toolkit the font parser aborts the process on some inputs. The
    // application is then a console one, which wxTheApp would wrongly cast to wxApp.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    if (text.empty() || !app || !app->IsGUI())
        return false;
    wxFont parsed;
    // Both the parser's result and IsOk must pass; font is assigned only on success, so a failure
    // leaves the caller's font as it was.
    if (!parsed.SetNativeFontInfoUserDesc(text) || !parsed.IsOk())
        return false;
    font = parsed;
    return true;
}

bool DocumentRules::ColourFromText(const wxString& text, wxColour& colour)
{
    wxColour parsed;
    // wxColour::Set takes a colour name or a textual RGB form; any rejected text leaves colour
    // unchanged.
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
        // Fetch failures after all attempts become a plain false rather than an exception.
        FetchWithRetries(url, bytes);
    } catch (const std::runtime_error&) {
        return false;
    }
    if (bytes.empty())
        return false;
    // wxLogNull silences the toolkit's log messages while it is in scope, so failed decodes report
    // nothing.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage decoded;
    if (!decoded.LoadFile(in, wxBITMAP_TYPE_ANY) || !decoded.IsOk())
        return false;
    image = decoded;
    return true;
}
