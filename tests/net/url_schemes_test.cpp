// URLs in the documents and in server redirects are outside input: the transfer manager speaks
// http and https only, so a document cannot make the program read local files.
#include "app/Libraries.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/CURLer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteFile;

// Keeps one Libraries object alive from before the first test until after the last, so the picture
// handlers that PngPicture's SaveFile and the loader's images use exist throughout.
class LibrariesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { libraries_ = std::make_unique<Libraries>(); }
    void TearDown() override { libraries_.reset(); }

private:
    std::unique_ptr<Libraries> libraries_;  // the picture handlers
};
// Registering at static initialisation is what installs the environment; gtest takes ownership of
// the pointer.
const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

const int kPictureSide = 4;
const char* const kPicturePath = "/skin/picture.png";

// Builds a 4×4 PNG in one colour in memory: SetRGB over the whole rectangle fills every pixel, and
// the stream's bytes are then copied out.
std::string PngPicture()
{
    wxImage picture(kPictureSide, kPictureSide);
    picture.SetRGB(wxRect(0, 0, kPictureSide, kPictureSide), 10, 200, 30);
    wxMemoryOutputStream out;
    EXPECT_TRUE(picture.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

class UrlSchemesTest : public ::testing::Test
{
protected:
    UrlSchemesTest()
    {
        picture_ = PngPicture();
        WriteFile(temp_.File("picture.png"), picture_);
        server_.AddFile(kPicturePath, picture_, "image/png");
    }

    std::string LocalUrl() const { return "file://" + temp_.File("picture.png"); }

    TempDir temp_;
    TestServer server_;
    std::string picture_;
};

TEST_F(UrlSchemesTest, TheTransferManagerFetchesNoLocalFileAndNoOtherScheme)
{
    // Lower- and upper-case file URLs, plus ftp and dict aimed at the test server's own port, so
    // any request that was made would appear in Requests().
    const std::string urls[] = {
        LocalUrl(),
        "FILE://" + temp_.File("picture.png"),
        "ftp://127.0.0.1:" + std::to_string(server_.Port()) + kPicturePath,
        "dict://127.0.0.1:" + std::to_string(server_.Port()) + "/d:picture",
    };
    for (const std::string& url : urls) {
        CURLer curler;
        // The buffer starts non-empty, so the check below proves that a refused fetch clears it.
        std::vector<char> bytes{'x'};
        EXPECT_THROW(curler.FetchToMemory(url, bytes), std::runtime_error) << url;
        EXPECT_TRUE(bytes.empty()) << url;
        EXPECT_EQ(curler.GetContentLength(url), 0) << url;
    }
    EXPECT_TRUE(server_.Requests().empty());

    // The same picture over http arrives, so the refusals above are about the scheme.
    CURLer curler;
    std::vector<char> bytes;
    curler.FetchToMemory(server_.Url(kPicturePath), bytes);
    // FetchToMemory appends one zero byte, so a successful fetch is one byte longer than the
    // picture.
    EXPECT_EQ(bytes.size(), picture_.size() + 1);  // with the terminating zero
    EXPECT_EQ(curler.GetContentLength(server_.Url(kPicturePath)), static_cast<double>(picture_.size()));
}

TEST_F(UrlSchemesTest, ARedirectToALocalFileIsNotFollowed)
{
    // The redirect points at a file that exists, so the failure can only come from refusing to
    // follow it.
    server_.AddRedirect("/skin/moved.png", LocalUrl());
    CURLer curler;
    std::vector<char> bytes;
    EXPECT_THROW(curler.FetchToMemory(server_.Url("/skin/moved.png"), bytes), std::runtime_error);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(UrlSchemesTest, AControlPictureIsTakenFromTheWebOnlyNeverFromALocalFile)
{
    // One web picture, one file URL to a real picture, and /dev/zero, which as a file never ends;
    // only the web one may load.
    const std::string document = "<config><window>"
                                 "<ctrl id=\"web\" img=\"" + server_.Url(kPicturePath) + "\"/>"
                                 "<ctrl id=\"local\" img=\"" + LocalUrl() + "\"/>"
                                 "<ctrl id=\"endless\" img=\"file:///dev/zero\"/>"
                                 "</window></config>";
    MultiLang lang;
    GameConfig config;
    GameConfigLoader loader(wxString(), config, lang);
    loader.Parse(std::vector<char>(document.begin(), document.end()), 0);

    ASSERT_EQ(config.window->ctrls.size(), 3u);
    EXPECT_TRUE(config.window->FindCtrl("web")->image.IsOk());
    EXPECT_FALSE(config.window->FindCtrl("local")->image.IsOk());
    EXPECT_FALSE(config.window->FindCtrl("endless")->image.IsOk());
}

}  // namespace
