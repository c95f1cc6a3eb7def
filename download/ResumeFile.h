#pragma once

#include <wx/string.h>

#include <cstdint>
#include <utility>
#include <vector>

// One file of the resume record.
struct ResumeFile
{
    wxString group;
    wxString id;
    wxString url;  // the key records are matched by, without regard to case
    wxString hash; // the configuration's byte count, compared only as text
    wxString destdir;
    wxString useTimestamp;
    uint64_t fileSize = 0;
    uint64_t downloadedSize = 0;
    // What the server announced when the bytes on disk were fetched, so that a later run sees a
    // changed file: its size (0 when it told none) and its validator (ETag, else Last-Modified).
    uint64_t announcedSize = 0;
    wxString validator;
    // Byte ranges [first, second) on disk beyond downloadedSize, from a file fetched over several
    // connections; downloadedSize stays the contiguous head.
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    wxString path; // computed by SetDownloadDir; empty when the URL names no usable file
    // Expected digest from the configuration; never written to "resumer.xml".
    wxString sha256;
};
