// The built-in skin: every picture the window asks for is compiled in, in its format and size.
#include "ui/Artwork.h"
#include "ui/ArtworkImage.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <string>

namespace {

// The kind decides which header bytes are checked and whether the decoded image must carry alpha;
// only PngRgba expects HasAlpha to be true.
enum class Kind { PngRgb, PngRgba, Jpeg };

struct Picture
{
    const char* name;
    Kind kind;
    int width;
    int height;
};

// Each entry is checked twice, once as raw compiled-in bytes and once as the image decoded from
// them, against the width and height given here.
const Picture kPictures[] = {
    {"background.png", Kind::PngRgb, 620, 500},       {"caption.jpg", Kind::Jpeg, 101, 30},
    {"minimise_normal.png", Kind::PngRgb, 35, 35},    {"minimise_hover.png", Kind::PngRgb, 35, 35},
    {"minimise_pressed.png", Kind::PngRgb, 35, 35},   {"close_normal.png", Kind::PngRgb, 35, 35},
    {"close_hover.png", Kind::PngRgb, 35, 35},        {"close_pressed.png", Kind::PngRgb, 35, 35},
    {"download_normal.png", Kind::PngRgba, 135, 47},  {"download_hover.png", Kind::PngRgba, 135, 47},
    {"download_pressed.png", Kind::PngRgba, 135, 47}, {"pause_normal.png", Kind::PngRgba, 135, 47},
    {"pause_hover.png", Kind::PngRgba, 135, 47},      {"pause_pressed.png", Kind::PngRgba, 135, 47},
};

// PNG header: signature, then the IHDR chunk with bit depth at byte 24 and colour type at byte 25.
const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Byte offsets into the blob where the IHDR fields are read; the bit depth must be 8 for every PNG
// in the table.
const size_t kPngBitDepth = 24;
const size_t kPngColourType = 25;
// Compared with the byte at kPngColourType, chosen by the picture's kind.
const unsigned char kPngRgb = 2;
const unsigned char kPngRgba = 6;

class ArtworkTest : public ::testing::Test
{
  protected:
    // Runs once for the suite; without the image handlers wxImage cannot decode the PNG, JPEG or
    // ICO data and every IsOk check below would fail.
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
};

TEST_F(ArtworkTest, EveryPictureHasItsFormatAndSize)
{
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const ArtworkBlob blob = FindArtwork(picture.name);
        ASSERT_NE(blob.data, nullptr);
        if (picture.kind == Kind::Jpeg) {
            ASSERT_GE(blob.size, 3u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data), 3), "\xFF\xD8\xFF");
        } else {
            // The size must exceed offset 25 so that reading the bit depth and colour type bytes
            // stays inside the blob.
            ASSERT_GT(blob.size, kPngColourType);
            EXPECT_EQ(std::memcmp(blob.data, kPngSignature, sizeof kPngSignature), 0);
            EXPECT_EQ(blob.data[kPngBitDepth], 8);
            EXPECT_EQ(blob.data[kPngColourType], picture.kind == Kind::PngRgba ? kPngRgba : kPngRgb);
        }
        // ArtworkImage decodes the same name, so a picture can pass the header checks yet still
        // fail here on its size.
        const wxImage image = ArtworkImage(picture.name);
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), wxSize(picture.width, picture.height));
        EXPECT_EQ(image.HasAlpha(), picture.kind == Kind::PngRgba);
    }
}

TEST_F(ArtworkTest, ButtonsHaveTransparentCornersAndOpaqueFaces)
{
    for (const char* name : {"download_normal.png", "pause_hover.png"}) {
        const wxImage image = ArtworkImage(name);
        ASSERT_TRUE(image.HasAlpha()) << name;
        // Corner pixel (0, 0) must be fully transparent and the centre, e.g. (67, 23) for a 135x47
        // button, fully opaque.
        EXPECT_EQ(image.GetAlpha(0, 0), 0) << name;
        EXPECT_EQ(image.GetAlpha(image.GetWidth() / 2, image.GetHeight() / 2), 255) << name;
    }
}

TEST_F(ArtworkTest, IconHoldsThreeSizesWithAlpha)
{
    const ArtworkBlob blob = FindArtwork("brisko.ico");
    ASSERT_NE(blob.data, nullptr);
    wxMemoryInputStream stream(blob.data, blob.size);
    // The icon must hold exactly three images, loaded below by index in the order 16, 32 and 48
    // pixels square.
    ASSERT_EQ(wxImage::GetImageCount(stream, wxBITMAP_TYPE_ICO), 3);
    for (int index = 0; index < 3; ++index) {
        // Counting and each earlier load read from the stream, so every load rewinds it to the
        // start first.
        stream.SeekI(0);
        wxImage image;
        ASSERT_TRUE(image.LoadFile(stream, wxBITMAP_TYPE_ICO, index)) << index;
        const int expected[] = {16, 32, 48};
        EXPECT_EQ(image.GetSize(), wxSize(expected[index], expected[index]));
        EXPECT_TRUE(image.HasAlpha()) << index;
    }
}

TEST_F(ArtworkTest, UnknownNamesAreNotFound)
{
    // An unknown name gives a null data pointer, and decoding it gives an image that is not OK.
    EXPECT_EQ(FindArtwork("missing.png").data, nullptr);
    EXPECT_FALSE(ArtworkImage("missing.png").IsOk());
}

} // namespace
