#pragma once

#include "config/XmlTree.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/string.h>

#include <vector>

// How the two XML documents are obtained and how their values are read: shared by the
// language tables and the game configuration.
class DocumentRules
{
  public:
    static const int kFetchAttempts = 3;

    // True when a file exists at the path; its bytes (possibly none) are then in bytes.
    static bool ReadLocalFile(const wxString& path, std::vector<char>& bytes);
    // The body of the URL, without the terminating zero the transfer adds. Up to three
    // attempts; the last attempt's failure is thrown and bytes are left empty.
    static void FetchWithRetries(const wxString& url, std::vector<char>& bytes);

    // UTF-8 bytes up to the first NUL, parsed as XML down to the grandchildren of the root,
    // the deepest level either document is read at. False when they are not valid UTF-8 or
    // not well-formed (an empty text included).
    static bool ParseXml(const std::vector<char>& bytes, XmlTree& tree);
    // The first text or CDATA child, unchanged; white-space-only text does not count.
    static wxString ElementText(const XmlTree::Element& element);
    // Element names compare without regard to case, attribute names exactly.
    static bool IsNamed(const XmlTree::Element& element, const char* name);
    // Empty when the attribute is missing.
    static wxString Attribute(const XmlTree::Element& element, const char* name);
    static wxString Trimmed(wxString text);

    // Font description as the toolkit reads it. False for an empty value, one the toolkit
    // rejects, or when no GUI toolkit is running: fonts cannot be built without one.
    static bool FontFromText(const wxString& text, wxFont& font);
    static bool ColourFromText(const wxString& text, wxColour& colour);
    // Fetched (never read from disk) and decoded as any picture format registered. Failures
    // leave the image untouched and report nothing.
    static bool ImageFromUrl(const wxString& url, wxImage& image);
};
