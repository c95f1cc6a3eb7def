#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>

// Plain records of the game configuration document, texts exactly as the document gives them.

struct PatchInfo {
    wxString version;
};

struct FileEntry {
    wxString group;
    wxString url;
    wxString hash;  // the file's byte count as decimal text
    wxString id;
    wxString destDir;
    wxString useTimestamp;
    // Optional lower-case hex SHA-256 of the whole file; empty when the document gives none.
    wxString sha256;
};

struct ActionEntry {
    wxString type;
    wxString target;
};

struct SeedEntry {
    wxString type;
    wxString url;
};

// An invalid font here stands for the toolkit's normal font; the window
// layer resolves them when it draws, so documents can be read without a display.
struct WindowCtrl {
    wxString id;
    wxFont font;
    wxColour colour{0, 0, 0};
    wxImage image;
    wxString href;
    wxString text;
};

struct InstallerCtrl {
    wxString id;
    wxString text;
};

// The collector's report-interval reply.
struct ThrowInterval {
    bool result = true;
    int32_t resultCode = 1;
    int32_t interval = 20;  // seconds
    wxString description;
};
