/*
 * Tests GameConfigLoader and MultiLang against a local TestServer. A sample configuration
 * document, with @BASE@ replaced by the server's address, is fetched and parsed, and the test
 * checks its files, seeds, window controls, images, fonts, installer and throw interval. The other
 * tests use fault switches and request counts to show how many attempts a failing fetch makes and
 * which message each failure gives. They also show which default or reply values the throw
 * interval takes for each kind of collector answer. Every case builds its document or server state
 * itself; the fixture only serves files and resets the system language after each test.
 */
#include "config/GameConfigLoader.h"

#include "app/Libraries.h"
#include "config/GameConfig.h"
#include "config/MultiLang.h"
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

// Builds one Libraries object before the first test and destroys it after the last.
class LibrariesEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { libraries_ = std::make_unique<Libraries>(); }
    void TearDown() override { libraries_.reset(); }

  private:
    std::unique_ptr<Libraries> libraries_;
};
const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

// BRISKO_SOURCE_DIR is supplied by the build and points at the source tree.
const std::string kTestData = std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/config/";
const char* const kConfigPath = "/installer/Quorlan/config/brsk_ex_quorlan.xml";
const char* const kLanguagePath = "/installer/Quorlan/lang/brsk_lang.xml";
const char* const kIntervalPath = "/collector/getthrowinterval";
const int kImageWidth = 4;
const int kImageHeight = 3;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A 4×3 all-red PNG whose bytes are copied out of the memory stream; EXPECT_TRUE is used because
// ASSERT cannot return from a function that returns a value.
std::string RedPng()
{
    wxImage image(kImageWidth, kImageHeight);
    image.SetRGB(wxRect(0, 0, kImageWidth, kImageHeight), 255, 0, 0);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

class GameConfigLoaderTest : public ::testing::Test
{
  protected:
    // Clears the language override so that a later test never inherits another test's system
    // language.
    void TearDown() override { MultiLang::SetSystemLanguageForTesting(""); }

    wxString Url(const std::string& path) const { return wxString::FromUTF8(server_.Url(path)); }

    // The configuration's @BASE@ is replaced with the server address, so every URL in it points
    // back here; garbage.png is 2048 arbitrary bytes sent as image/png.
    void ServeSample()
    {
        server_.AddFile(kLanguagePath, testsupport::ReadFile(kTestData + "language.xml"));
        server_.AddFile(kConfigPath, ReplaceAll(testsupport::ReadFile(kTestData + "game_config.xml"),
                                                "@BASE@", server_.BaseUrl()));
        server_.AddFile("/skin/download.png", RedPng(), "image/png");
        server_.AddFile("/skin/garbage.png", testsupport::TestServer::GenerateContent(2048, 9), "image/png");
        server_.AddFile(kIntervalPath,
                        R"({"Result":true,"ResultCode":0,"Description":"ok","Milisecond":30})");
    }

    // The failure text of loading the URL's configuration, "" on success.
    std::string LoadFailure(const wxString& url)
    {
        GameConfig config;
        try {
            GameConfigLoader(url, config, lang_).Load(0);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    testsupport::TestServer server_;
    MultiLang lang_;
};

TEST_F(GameConfigLoaderTest, SampleDocumentOverHttp)
{
    ServeSample();
    // Set before lang_.Load so that the language index passed to the loader follows the override.
    MultiLang::SetSystemLanguageForTesting("en_US");
    lang_.Load(Url(kLanguagePath));
    GameConfig config;
    GameConfigLoader loader(Url(kConfigPath), config, lang_);
    loader.Load(lang_.GetLanguageIndex());
    loader.LoadThrowInterval();
    const std::string base = server_.BaseUrl();

    EXPECT_EQ(config.patch.version, "1.0");
    ASSERT_EQ(config.files.size(), 3u);
    EXPECT_EQ(config.files[0].url, base + "/game/quorlan_client.z01");
    EXPECT_EQ(config.files[0].hash, "104857600");
    EXPECT_EQ(config.files[0].sha256, "");
    EXPECT_EQ(config.files[1].id, "client2");
    EXPECT_EQ(config.files[1].useTimestamp, "true");
    // Only the second file carries a digest; the first keeps an empty one.
    EXPECT_EQ(config.files[1].sha256, "9f86d081884c7d659a2feae0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    EXPECT_EQ(config.files[2].group, "redist");
    EXPECT_EQ(config.files[2].url, base + "/game/redist/setup helper.exe");
    EXPECT_EQ(config.files[2].destDir, "Redist");
    // Joined with the system's separator, as the install folder's paths are.
    EXPECT_EQ(config.UncompressTargets("/games/Quorlan"),
              std::vector<wxString>{testsupport::Native("/games/Quorlan/quorlan_client.zip")});
    EXPECT_EQ(config.ExecuteTargets("/games/Quorlan"),
              std::vector<wxString>{testsupport::Native("/games/Quorlan/setup helper.exe")});
    ASSERT_EQ(config.seeds.size(), 5u);
    ASSERT_NE(config.FindSeed("getseedkey"), nullptr);
    EXPECT_EQ(config.FindSeed("getseedkey")->url, base + "/collector/getseedkey");

    const Window& window = *config.window;
    EXPECT_EQ(window.id, "main");
    EXPECT_EQ(window.title, "Quorlan Downloader");
    EXPECT_EQ(window.colour, wxColour(0x10, 0x20, 0x30));
    ASSERT_EQ(window.ctrls.size(), 14u);
    EXPECT_EQ(window.CtrlText("webview"),
              "<html><body><h1>Quorlan</h1><p>Season 3 &amp; more</p></body></html>");
    EXPECT_EQ(window.FindCtrl("webview")->href, base + "/news/index.html");
    EXPECT_EQ(window.FindCtrl("download_file")->colour, *wxWHITE);
    EXPECT_EQ(window.FindCtrl("download_rate")->colour, wxColour(200, 200, 200));
    EXPECT_EQ(window.FindCtrl("download_text")->text, "${E_INIT}"); // contents are not substituted
    EXPECT_EQ(window.CtrlText("download_select"), "C:\\Program Files (x86)\\Orvane");
    EXPECT_EQ(window.FindCtrl("forum_link")->href, "https://forum.example/quorlan");
    EXPECT_EQ(window.FindCtrl("forum_link")->colour, wxColour(0xFF, 0xCC, 0x00));
    EXPECT_EQ(window.CtrlText("resumer_name"), "Quorlan Downloader");

    const wxImage& image = window.FindCtrl("download")->image;
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(kImageWidth, kImageHeight));
    EXPECT_EQ(image.GetRed(1, 1), 255);
    EXPECT_EQ(image.GetGreen(1, 1), 0);
    // A missing picture and one that is no picture leave their controls without an image.
    EXPECT_FALSE(window.FindCtrl("resume")->image.IsOk());
    EXPECT_FALSE(window.FindCtrl("pause")->image.IsOk());
    // The image that loads is fetched once.
    EXPECT_EQ(server_.RequestCount("/skin/download.png"), 1u);
    // Three requests for the missing image match the three attempts a failing fetch makes.
    EXPECT_EQ(server_.RequestCount("/skin/missing.png"), 3u);

    // Fonts are only checked when a display exists to create them.
    if (testsupport::HasDisplay()) {
        ASSERT_TRUE(window.font.IsOk());
        // Face names match without regard to case; Windows keeps the document's spelling.
        EXPECT_TRUE(window.font.GetFaceName().IsSameAs("DejaVu Sans", false)) << window.font.GetFaceName();
        EXPECT_EQ(window.font.GetStyle(), wxFONTSTYLE_ITALIC);
        ASSERT_TRUE(window.FindCtrl("download_file")->font.IsOk());
        EXPECT_EQ(window.FindCtrl("download_file")->font.GetPointSize(), 9);
    }
    // A control whose document gives no font keeps an invalid font, on any platform.
    EXPECT_FALSE(window.FindCtrl("download_rate")->font.IsOk());

    const Installer& installer = *config.installer;
    EXPECT_EQ(installer.id, "quorlan");
    EXPECT_EQ(installer.name, "Quorlan Downloader");
    EXPECT_TRUE(installer.HasEntries());
    EXPECT_EQ(installer.ctrls.size(), 7u);
    EXPECT_EQ(installer.CtrlText("cfurl"), base + "/collector/seed");
    EXPECT_EQ(installer.CtrlText("installed_exe"), "\\Quorlan.exe");

    EXPECT_TRUE(config.throwInterval.result);
    EXPECT_EQ(config.throwInterval.resultCode, 0);
    EXPECT_EQ(config.throwInterval.interval, 30);
    EXPECT_EQ(config.throwInterval.description, "ok");
    // The throw interval is fetched once, with GET.
    const auto intervalRequests = server_.RequestsFor(kIntervalPath);
    ASSERT_EQ(intervalRequests.size(), 1u);
    EXPECT_EQ(intervalRequests[0].method, "GET");
}

TEST_F(GameConfigLoaderTest, DocumentFetchRetriesThreeTimes)
{
    // A minimal document that parses, so only the fetch can fail.
    server_.AddFile(kConfigPath, "<c><patch version='1.0'/></c>");
    testsupport::FaultSwitches once;
    // One 500 answer and then success: the second attempt loads, so two requests are made.
    once.status = 500;
    once.remaining = 1;
    server_.SetFaults(kConfigPath, once);
    EXPECT_EQ(LoadFailure(Url(kConfigPath)), "");
    EXPECT_EQ(server_.RequestCount(kConfigPath), 2u);

    // Resets the request counts so that the next count covers only the next load.
    server_.ClearRecords();
    testsupport::FaultSwitches always;
    // A lasting 404 uses all three attempts and then throws the fetch message.
    always.status = 404;
    server_.SetFaults(kConfigPath, always);
    EXPECT_EQ(LoadFailure(Url(kConfigPath)), "Fail to get game configuration information.");
    EXPECT_EQ(server_.RequestCount(kConfigPath), 3u);

    // An empty body fails as a fetch, with the "get" message; malformed XML fails later, with the
    // "load" message.
    server_.AddFile("/installer/empty.xml", "");
    EXPECT_EQ(LoadFailure(Url("/installer/empty.xml")), "Fail to get game configuration information.");
    server_.AddFile("/installer/broken.xml", "<c><files>");
    EXPECT_EQ(LoadFailure(Url("/installer/broken.xml")), "Fail to load game configuration information.");
}

TEST_F(GameConfigLoaderTest, LanguageDocumentPassesTheLastTransferErrorOn)
{
    server_.AddFile(kLanguagePath, testsupport::ReadFile(kTestData + "language.xml"));
    MultiLang::SetSystemLanguageForTesting("ja_JP");
    // Two 503 answers and then success: the third attempt loads the document.
    testsupport::FaultSwitches twice;
    twice.status = 503;
    twice.remaining = 2;
    server_.SetFaults(kLanguagePath, twice);
    lang_.Load(Url(kLanguagePath));
    // The ja_JP override selects language index 8.
    EXPECT_EQ(lang_.GetLanguageIndex(), 8);
    EXPECT_EQ(lang_.GetMessageText("TITLE"), wxString::FromUTF8("쿼를란 다운로더"));
    EXPECT_EQ(server_.RequestCount(kLanguagePath), 3u);

    struct Case
    {
        const char* path;
        int status;
        std::string failure;
    };
    // A status of 0 sets no fault: the missing file gives the server's own 404 and the empty file
    // is served as it is.
    const Case cases[] = {
        {"/lang/missing.xml", 0, "Unexpected http status code of http accessor [404]"},
        {"/lang/error.xml", 500, "Unexpected http status code of http accessor [500]"},
        {"/lang/empty.xml", 0, "Fail to get user interface information"},
    };
    server_.AddFile("/lang/error.xml", "<l/>");
    server_.AddFile("/lang/empty.xml", "");
    for (const Case& c : cases) {
        if (c.status != 0) {
            testsupport::FaultSwitches faults;
            faults.status = c.status;
            server_.SetFaults(c.path, faults);
        }
        MultiLang lang;
        try {
            lang.Load(Url(c.path));
            ADD_FAILURE() << c.path << " loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.failure) << c.path;
        }
    }
    // The 404 case was retried three times before the error text was passed on.
    EXPECT_EQ(server_.RequestCount("/lang/missing.xml"), 3u);
}

TEST_F(GameConfigLoaderTest, ThrowIntervalFromTheCollector)
{
    // A stopped server gives a URL that refuses connections.
    testsupport::TestServer gone;
    const std::string unreachable = gone.Url(kIntervalPath);
    gone.Stop();
    server_.AddFile("/interval/empty", "");
    server_.AddFile("/interval/object", "{}");
    server_.AddFile("/interval/full",
                    R"({"Result":false,"ResultCode":3,"Description":"busy","Milisecond":600})");
    server_.AddFile("/interval/garbage", "<html>not json</html>");
    server_.AddFile("/interval/nul", std::string("{\"Milisecond\":15}") + std::string(1, '\0') + "trailing");

    struct Case
    {
        const char* name;
        std::string seeds;
        bool result;
        int32_t resultCode;
        int32_t interval;
        const char* description;
    };
    // Every failure to fetch or parse a reply leaves result true, code 1 and interval 20. A parsed
    // object fills the fields it lacks with false, 1 and 120000. The seed type matches without
    // regard to case, the reply is read only up to a NUL byte, and only the first matching seed is
    // used.
    const Case cases[] = {
        {"no entry", "<seed type='getseedkey' url='" + server_.Url("/interval/full") + "'/>", true, 1, 20,
         ""},
        {"unreachable", "<seed type='getthrowinterval' url='" + unreachable + "'/>", true, 1, 20, ""},
        {"not found", "<seed type='getthrowinterval' url='" + server_.Url("/interval/none") + "'/>", true, 1,
         20, ""},
        {"empty body", "<seed type='getthrowinterval' url='" + server_.Url("/interval/empty") + "'/>", true,
         1, 20, ""},
        {"not JSON", "<seed type='getthrowinterval' url='" + server_.Url("/interval/garbage") + "'/>", true,
         1, 20, ""},
        {"empty object", "<seed type='getthrowinterval' url='" + server_.Url("/interval/object") + "'/>",
         false, 1, 120000, ""},
        {"full reply", "<seed type='GetThrowInterval' url='" + server_.Url("/interval/full") + "'/>", false,
         3, 600, "busy"},
        {"text ends at NUL", "<seed type='getthrowinterval' url='" + server_.Url("/interval/nul") + "'/>",
         false, 1, 15, ""},
        {"first entry counts",
         "<seed type='getthrowinterval' url='" + server_.Url("/interval/object") +
             "'/><seed type='getthrowinterval' url='" + server_.Url("/interval/full") + "'/>",
         false, 1, 120000, ""},
    };
    for (const Case& c : cases) {
        GameConfig config;
        const std::string document = "<c><seeds>" + c.seeds + "</seeds></c>";
        // With no URL of its own, the loader parses the bytes given directly, with language index
        // 0.
        GameConfigLoader loader(wxString(), config, lang_);
        loader.Parse(std::vector<char>(document.begin(), document.end()), 0);
        loader.LoadThrowInterval();
        EXPECT_EQ(config.throwInterval.result, c.result) << c.name;
        EXPECT_EQ(config.throwInterval.resultCode, c.resultCode) << c.name;
        EXPECT_EQ(config.throwInterval.interval, c.interval) << c.name;
        EXPECT_EQ(config.throwInterval.description, c.description) << c.name;
    }
    // The 404 reply was retried three times before the defaults were kept.
    EXPECT_EQ(server_.RequestCount("/interval/none"), 3u);
}

} // namespace
