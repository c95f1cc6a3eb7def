/*
 * Looks up a picture's bytes compiled into the executable and decodes them from a memory stream
 * into a wxImage or wxIconBundle, with wx logging muted while decoding. A missing name returns an
 * empty object straight away.
 */
#include "ui/ArtworkImage.h"

#include "ui/Artwork.h"

#include <wx/log.h>
#include <wx/mstream.h>

wxImage ArtworkImage(const char* name)
{
    const ArtworkBlob blob = FindArtwork(name);
    if (!blob.data)
        return wxImage();
    wxLogNull quiet; // a broken picture falls back silently
    wxMemoryInputStream stream(blob.data, blob.size);
    return wxImage(stream, wxBITMAP_TYPE_ANY);
}

wxIconBundle ArtworkIcons(const char* name)
{
    const ArtworkBlob blob = FindArtwork(name);
    if (!blob.data)
        return wxIconBundle();
    wxLogNull quiet;
    wxMemoryInputStream stream(blob.data, blob.size);
    return wxIconBundle(stream, wxBITMAP_TYPE_ICO);
}
