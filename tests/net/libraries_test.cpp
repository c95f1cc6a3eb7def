/*
 * Tests that a live Libraries object registers the image handlers the skin uses and lets
 * wxFileSystem open HTTP URLs, so that a PNG served locally loads through the virtual file system.
 */
#include "app/Libraries.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <memory>
#include <string>

namespace {

TEST(LibrariesTest, RegistersTheImageHandlersTheSkinNeeds)
{
    Libraries libraries;
    for (const wxBitmapType type :
         {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_ICO, wxBITMAP_TYPE_BMP}) {
        // The handlers exist only while libraries is alive.
        EXPECT_NE(wxImage::FindHandler(type), nullptr) << "image type " << type;
    }
}

TEST(LibrariesTest, ImagesLoadFromAnHttpUrlThroughTheVirtualFileSystem)
{
    Libraries libraries;
    wxImage picture(3, 2);
    picture.SetRGB(2, 1, 10, 200, 30);
    wxMemoryOutputStream encoded;
    ASSERT_TRUE(picture.SaveFile(encoded, wxBITMAP_TYPE_PNG));
    // The encoded PNG is copied out of the memory stream to be served.
    std::string png(encoded.GetLength(), '\0');
    encoded.CopyTo(png.data(), png.size());

    testsupport::TestServer server;
    server.AddFile("/skin/picture.png", png, "image/png");
    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> file(fileSystem.OpenFile(server.Url("/skin/picture.png")));
    ASSERT_TRUE(file) << "no handler opened the URL";
    wxImage loaded;
    ASSERT_TRUE(loaded.LoadFile(*file->GetStream(), wxBITMAP_TYPE_ANY));
    EXPECT_EQ(loaded.GetWidth(), 3);
    EXPECT_EQ(loaded.GetHeight(), 2);
    EXPECT_EQ(loaded.GetGreen(2, 1), 200);
    // The image is fetched over HTTP once.
    EXPECT_EQ(server.RequestCount("/skin/picture.png"), 1u);
}

}  // namespace
