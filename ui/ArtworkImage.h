#pragma once

#include <wx/iconbndl.h>
#include <wx/image.h>

// Decodes a built-in picture (format detected from the data); invalid when it is missing or broken.
wxImage ArtworkImage(const char* name);

// Every image of a built-in icon file; empty when it is missing or broken.
wxIconBundle ArtworkIcons(const char* name);
