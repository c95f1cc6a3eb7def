/*
 * Registers the toolkit's image and internet file-system handlers, and pairs curl's global
 * initialisation with its cleanup over the object's lifetime.
 */
#include "app/Libraries.h"

#include <curl/curl.h>
#include <wx/filesys.h>
#include <wx/fs_inet.h>
#include <wx/image.h>

Libraries::Libraries()
{
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    curl_global_init(CURL_GLOBAL_ALL);
}

Libraries::~Libraries()
{
    curl_global_cleanup();
}
