/*
 * Drives GameConfigLoader over in-memory XML and on-disk files, then checks the GameConfig it
 * fills. The tests cover which elements and attributes are read, which are matched without regard
 * to case, which are trimmed, and which have ${...} replaced from the shared MultiLang document.
 * They also cover how repeated sections combine, how lookups pick a match, and that each malformed
 * document gives one fixed failure text. One MultiLang is loaded per suite under a forced en_US
 * system language and shared by every test, while each test gets a fresh config_. Only the disk
 * test uses Load; the rest hand bytes straight to Parse.
 */
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The language document supplies the substitution values and defaults the expectations below rely
// on, such as the title "Quorlan Downloader" and the colour kLanguageColour.
const std::string kLanguageDocument = std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/config/language.xml";
// Load on an empty file throws this text, not kLoadFailure.
const char* const kGetFailure = "Fail to get game configuration information.";
// Every malformed byte sequence handed to Parse throws this one text, whatever the fault, so the
// cases below compare it exactly.
const char* const kLoadFailure = "Fail to load game configuration information.";
// The default colour the language document supplies; a window whose color attribute does not parse
// takes it.
const wxColour kLanguageColour(0x33, 0x66, 0x99);

std::vector<char> Bytes(const std::string& text)
{
    // Copies the characters without a terminating NUL, so the loader sees exactly the bytes of the
    // string, embedded NULs included.
    return std::vector<char>(text.begin(), text.end());
}

class GameConfigTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The system language is forced before MultiLang is constructed so GetLanguageIndex picks
        // the same language on any machine, then the override is cleared so it reaches no other
        // suite.
        MultiLang::SetSystemLanguageForTesting("en_US");
        lang_ = new MultiLang;
        lang_->Load(wxString::FromUTF8(kLanguageDocument));
        MultiLang::SetSystemLanguageForTesting("");
    }
    static void TearDownTestSuite()
    {
        delete lang_;
        lang_ = nullptr;
    }

    void Parse(const std::string& document)
    {
        // The loader is given no path, since Parse takes the bytes directly, and the suite's
        // language index selects the substitution values.
        GameConfigLoader(wxString(), config_, *lang_).Parse(Bytes(document), lang_->GetLanguageIndex());
    }

    // The failure text of parsing the bytes, "" on success.
    std::string ParseFailure(const std::string& bytes)
    {
        // A local config keeps failing cases away from config_; language index 0 is enough since
        // only the failure text is compared.
        GameConfig config;
        try {
            GameConfigLoader(wxString(), config, *lang_).Parse(Bytes(bytes), 0);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    // Created in SetUpTestSuite and shared by every test in the suite, while config_ is rebuilt
    // for each test.
    static MultiLang* lang_;
    GameConfig config_;
};

MultiLang* GameConfigTest::lang_ = nullptr;

TEST_F(GameConfigTest, CaseTrimAndSubstitutionRules)
{
    // Element names match in any case (PATCH, Files, ctrl, CTRL), and unknown elements such as
    // folder and button are skipped, so the window holds five controls. Attributes keep their
    // spaces except control ids, installer-control ids, href and sha256, which is also lowercased.
    // ${...} is replaced in the window title and colour, installer name, control colour and href,
    // but not in file urls, action targets, seed urls or control text.
    Parse(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Config>
  <PATCH version=" 1.0 "/>
  <Files>
    <File group=" base " url=" http://h/${TITLE}.zip " hash="12abc" id=" f1 " destDir=" sub "
          useTimestamp="TRUE" sha256="ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"/>
    <folder url="ignored"/>
  </Files>
  <actions><ACTION type=" UNCOMPRESS " target=" ${TITLE} "/></actions>
  <Seeds><Seed type=" GetThrowInterval " url="${LINK}"/></Seeds>
  <WINDOW id=" main " title=" ${TITLE} " color="${COLOR}">
    <Ctrl id=" download " color=" ${COLOR} " href=" ${LINK} " img="  "> content ${TITLE} kept </Ctrl>
    <ctrl id="webview"><![CDATA[<html><body>${TITLE}</body></html>]]></ctrl>
    <ctrl id="blank">   </ctrl>
    <ctrl id="lines">
  line one
</ctrl>
    <ctrl id="markup">before <b>bold</b> after</ctrl>
    <button id="not a ctrl"/>
  </WINDOW>
  <Installer id=" inst " name=" ${TITLE} ">
    <CTRL id=" DisplayName ">  Quorlan  </CTRL>
  </Installer>
</Config>)xml");

    ASSERT_EQ(config_.files.size(), 1u);
    ASSERT_EQ(config_.actions.size(), 1u);
    ASSERT_EQ(config_.seeds.size(), 1u);
    ASSERT_EQ(config_.window->ctrls.size(), 5u);
    ASSERT_EQ(config_.installer->ctrls.size(), 1u);
    const FileEntry& file = config_.files[0];
    const std::vector<WindowCtrl>& ctrls = config_.window->ctrls;
    struct Row
    {
        const char* what;
        wxString actual;
        const char* expected;
    };
    // Control text keeps its spaces and line breaks and takes CDATA verbatim. A control of white
    // space only reads as empty, and with child markup only the text before the first child
    // element is kept.
    const Row rows[] = {
        {"patch version", config_.patch.version, " 1.0 "},
        {"file group", file.group, " base "},
        {"file url", file.url, " http://h/${TITLE}.zip "},
        {"file hash", file.hash, "12abc"},
        {"file id", file.id, " f1 "},
        {"file destDir", file.destDir, " sub "},
        {"file useTimestamp", file.useTimestamp, "TRUE"},
        {"file sha256", file.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
        {"action type", config_.actions[0].type, " UNCOMPRESS "},
        {"action target", config_.actions[0].target, " ${TITLE} "},
        {"seed type", config_.seeds[0].type, " GetThrowInterval "},
        {"seed url", config_.seeds[0].url, "${LINK}"},
        {"window id", config_.window->id, " main "},
        {"window title", config_.window->title, " Quorlan Downloader "},
        {"ctrl id", ctrls[0].id, "download"},
        {"ctrl href", ctrls[0].href, "https://forum.example/quorlan"},
        {"ctrl text", ctrls[0].text, " content ${TITLE} kept "},
        {"CDATA text", ctrls[1].text, "<html><body>${TITLE}</body></html>"},
        {"white-space text", ctrls[2].text, ""},
        {"text with line breaks", ctrls[3].text, "\n  line one\n"},
        {"text before markup", ctrls[4].text, "before "},
        {"installer id", config_.installer->id, " inst "},
        {"installer name", config_.installer->name, " Quorlan Downloader "},
        {"installer ctrl id", config_.installer->ctrls[0].id, "DisplayName"},
        {"installer ctrl text", config_.installer->ctrls[0].text, "  Quorlan  "},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.what;

    EXPECT_EQ(config_.window->colour, wxColour(0x10, 0x20, 0x30));
    EXPECT_EQ(ctrls[0].colour, wxColour(0x10, 0x20, 0x30));
    // An img attribute of spaces only gives no image rather than a failure.
    EXPECT_FALSE(ctrls[0].image.IsOk());
    // Trimmed type and case-insensitive match both count for the seed look-up.
    EXPECT_EQ(config_.FindSeed("getthrowinterval"), nullptr);
    // The stored type keeps its spaces, so the query must carry the same spaces: without them
    // nothing was found, and only case is ignored.
    EXPECT_EQ(config_.FindSeed(" GETTHROWINTERVAL "), &config_.seeds[0]);
}

TEST_F(GameConfigTest, RootWithoutChildrenGivesAnEmptyConfiguration)
{
    // Any root name is accepted here and in later tests. The window and installer are created even
    // when the document has no such element, with black colour, no font and no entries.
    Parse("<config/>");
    EXPECT_TRUE(config_.files.empty());
    EXPECT_TRUE(config_.actions.empty());
    EXPECT_TRUE(config_.seeds.empty());
    EXPECT_TRUE(config_.patch.version.empty());
    ASSERT_TRUE(config_.window);
    ASSERT_TRUE(config_.installer);
    EXPECT_TRUE(config_.window->ctrls.empty());
    EXPECT_TRUE(config_.window->title.empty());
    EXPECT_FALSE(config_.window->font.IsOk());
    EXPECT_EQ(config_.window->colour, *wxBLACK);
    EXPECT_FALSE(config_.installer->HasEntries());

    // With no GetThrowInterval seed, LoadThrowInterval fills fixed values: success, result code 1,
    // an interval of 20 and no description.
    GameConfigLoader(wxString(), config_, *lang_).LoadThrowInterval();
    EXPECT_TRUE(config_.throwInterval.result);
    EXPECT_EQ(config_.throwInterval.resultCode, 1);
    EXPECT_EQ(config_.throwInterval.interval, 20);
    EXPECT_TRUE(config_.throwInterval.description.empty());
}

TEST_F(GameConfigTest, RepeatedElementsAddUpAndLaterValuesWin)
{
    // Files and controls accumulate across repeated sections in document order, while scalar
    // attributes (patch version, window and installer id, title, name) take the last section's
    // value.
    Parse(R"xml(<c>
  <patch version="0.9"/>
  <files><file id="a"/><file id="b"/></files>
  <window id="w1" title="first"><ctrl id="one"/></window>
  <installer id="i1" name="first"><ctrl id="ServiceCode">S1</ctrl></installer>
  <files><file id="c"/></files>
  <patch version="1.0"/>
  <window id="w2" title="second"><ctrl id="two"/></window>
  <installer id="i2" name="second"><ctrl id="CFURL">u</ctrl></installer>
</c>)xml");
    EXPECT_EQ(config_.patch.version, "1.0");
    ASSERT_EQ(config_.files.size(), 3u);
    EXPECT_EQ(config_.files[0].id + config_.files[1].id + config_.files[2].id, "abc");
    EXPECT_EQ(config_.window->id, "w2");
    EXPECT_EQ(config_.window->title, "second");
    ASSERT_EQ(config_.window->ctrls.size(), 2u);
    EXPECT_EQ(config_.window->ctrls[1].id, "two");
    EXPECT_EQ(config_.installer->id, "i2");
    EXPECT_EQ(config_.installer->name, "second");
    EXPECT_EQ(config_.installer->ctrls.size(), 2u);
}

TEST_F(GameConfigTest, LookUpsIgnoreCaseAndTakeTheFirstMatch)
{
    // Duplicate ids differing only in case show that FindCtrl and FindSeed return the first match
    // in document order. A missing id gives nullptr, and CtrlText gives an empty string.
    Parse(R"xml(<c>
  <window><ctrl id="Download">first</ctrl><ctrl id="DOWNLOAD">second</ctrl><ctrl id="">empty id</ctrl></window>
  <installer><ctrl id="DisplayName">Quorlan</ctrl><ctrl id="displayname">later</ctrl></installer>
  <seeds><seed type="postseed" url="a"/><seed type="PostSeed" url="b"/></seeds>
</c>)xml");
    const Window& window = *config_.window;
    const Installer& installer = *config_.installer;
    ASSERT_NE(window.FindCtrl("download"), nullptr);
    EXPECT_EQ(window.FindCtrl("download"), &window.ctrls[0]);
    EXPECT_EQ(window.CtrlText("DownLoad"), "first");
    EXPECT_EQ(window.FindCtrl("pause"), nullptr);
    EXPECT_EQ(window.CtrlText("pause"), "");
    EXPECT_EQ(installer.FindCtrl("DISPLAYNAME"), &installer.ctrls[0]);
    EXPECT_EQ(installer.CtrlText("displayName"), "Quorlan");
    EXPECT_EQ(installer.FindCtrl("CFURL"), nullptr);
    EXPECT_EQ(installer.CtrlText("CFURL"), "");
    EXPECT_TRUE(installer.HasEntries());
    ASSERT_NE(config_.FindSeed("POSTSEED"), nullptr);
    EXPECT_EQ(config_.FindSeed("POSTSEED")->url, "a");
    EXPECT_EQ(config_.FindSeed("postend"), nullptr);
}

TEST_F(GameConfigTest, TargetsKeepOnlyTheLastPathComponent)
{
    // Targets mix slash and backslash, and only the part after the last separator of either kind
    // is kept. Types match in any case, and the install action is neither uncompress nor execute,
    // so it lands in neither list.
    Parse(R"xml(<c><actions>
  <action type="uncompress" target="sub\data1.zip"/>
  <action type="execute" target="bin/setup.exe"/>
  <action type="UnCompress" target="data2.zip"/>
  <action type="install" target="other.exe"/>
  <action type="EXECUTE" target="a/b\c\launcher"/>
  <action type="uncompress" target="deep/er/data3.zip"/>
</actions></c>)xml");
    // The folder and the targets as the system writes them.
    using testsupport::Native;
    const std::vector<wxString> uncompress = {Native("/games/x/data1.zip"), Native("/games/x/data2.zip"),
                                              Native("/games/x/data3.zip")};
    const std::vector<wxString> execute = {Native("/games/x/setup.exe"), Native("/games/x/launcher")};
    EXPECT_EQ(config_.UncompressTargets(Native("/games/x")), uncompress);
    // A trailing separator on the folder gives the same paths, so the join never doubles it.
    EXPECT_EQ(config_.UncompressTargets(Native("/games/x/")), uncompress);
    EXPECT_EQ(config_.ExecuteTargets(Native("/games/x")), execute);
    // A configuration with no actions gives an empty list.
    EXPECT_TRUE(GameConfig().ExecuteTargets(Native("/games/x")).empty());
}

TEST_F(GameConfigTest, FontAndColourFallbacks)
{
    // Empty font and unparsable colour on both the window and a control; the styled control's font
    // comes from the language document's FONT value, and its colour uses the rgb(r, g, b) form.
    Parse(R"xml(<c><window font="" color="no such colour">
  <ctrl id="plain" font="" color="no such colour"/>
  <ctrl id="styled" font=" ${FONT} " color="rgb(1, 2, 3)"/>
  <ctrl id="unknown face" font="NoSuchFace 14"/>
</window></c>)xml");
    const Window& window = *config_.window;
    ASSERT_EQ(window.ctrls.size(), 3u);
    // The window falls back to the language document's defaults, a control to black and
    // the normal font.
    EXPECT_EQ(window.colour, kLanguageColour);
    EXPECT_EQ(window.ctrls[0].colour, *wxBLACK);
    EXPECT_EQ(window.ctrls[1].colour, wxColour(1, 2, 3));
    EXPECT_FALSE(window.ctrls[0].font.IsOk());
    // The font checks depend on a display; the colour checks above do not.
    if (!testsupport::HasDisplay()) {
        // Without the GUI toolkit no font can be built: every font reads as the normal one.
        EXPECT_FALSE(window.font.IsOk());
        EXPECT_FALSE(window.ctrls[1].font.IsOk());
        EXPECT_FALSE(window.ctrls[2].font.IsOk());
        return;
    }
    ASSERT_TRUE(window.font.IsOk());
    EXPECT_EQ(window.font, lang_->GetDefaultFont());
    ASSERT_TRUE(window.ctrls[1].font.IsOk());
    // Face names match without regard to case; Windows keeps the document's spelling.
    EXPECT_TRUE(window.ctrls[1].font.GetFaceName().IsSameAs("DejaVu Sans", false))
        << window.ctrls[1].font.GetFaceName();
    EXPECT_EQ(window.ctrls[1].font.GetStyle(), wxFONTSTYLE_ITALIC);
    // Face, italic style and point size 9 all come from the substituted FONT value.
    EXPECT_EQ(window.ctrls[1].font.GetPointSize(), 9);
    // The toolkit accepts any description and puts its normal face in for an unknown one.
    ASSERT_TRUE(window.ctrls[2].font.IsOk());
    EXPECT_EQ(window.ctrls[2].font.GetPointSize(), 14);
    EXPECT_EQ(window.ctrls[2].font.GetFaceName(), wxNORMAL_FONT->GetFaceName());
}

TEST_F(GameConfigTest, BadDocumentsGiveTheFixedText)
{
    // A well-formed document that the truncation and trailing-NUL cases start from.
    const std::string valid = "<config><patch version='1.0'/></config>";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    // Every fault throws the same load failure text. For example, truncating removes the last
    // three characters so the document ends in "</conf". Bytes after a NUL that follows a complete
    // document are ignored, so that last case parses.
    const Case cases[] = {
        {"no bytes", "", kLoadFailure},
        {"not XML", "{\"json\": true}", kLoadFailure},
        {"truncated", valid.substr(0, valid.size() - 3), kLoadFailure},
        {"unclosed CDATA", "<c><window><ctrl><![CDATA[x</ctrl></window></c>", kLoadFailure},
        {"mismatched tags", "<c><files></c></files>", kLoadFailure},
        {"undefined entity", "<c>&nope;</c>", kLoadFailure},
        {"invalid UTF-8", "<c><patch version='\xFF\xFE'/></c>", kLoadFailure},
        {"overlong UTF-8", "<c><patch version='\xC0\xAF'/></c>", kLoadFailure},
        {"NUL inside", std::string("<config><pat") + std::string(1, '\0') + "ch/></config>", kLoadFailure},
        {"NUL after the document", valid + std::string(1, '\0') + "\xFF garbage", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFailure(c.bytes), c.failure) << c.name;
}

TEST_F(GameConfigTest, LocalFileIsReadFromDisk)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("brsk_config.xml");
    testsupport::WriteFile(
        path, "<c><patch version='1.0'/><files><file id='a' url='http://127.0.0.1:9/a'/></files></c>");
    // Load reads the document from the path given to the loader, then parses it with language
    // index 0.
    GameConfigLoader(wxString::FromUTF8(path), config_, *lang_).Load(0);
    EXPECT_EQ(config_.patch.version, "1.0");
    ASSERT_EQ(config_.files.size(), 1u);

    // An empty file makes Load throw kGetFailure, unlike the kLoadFailure Parse throws for zero
    // bytes.
    testsupport::WriteFile(path, "");
    GameConfig empty;
    try {
        GameConfigLoader(wxString::FromUTF8(path), empty, *lang_).Load(0);
        // Reached only if Load returned normally.
        ADD_FAILURE() << "an empty document loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kGetFailure);
    }
}

TEST_F(GameConfigTest, FiftyMegabyteDocuments)
{
    // 50 MiB in total: head is 39 characters and tail 23, so the CDATA holds 52,428,800 - 62 =
    // 52,428,738 'x' bytes, all of which must come back as the control's text.
    const size_t kSize = 50u * 1024 * 1024;
    const std::string head = "<c><window><ctrl id='webview'><![CDATA[";
    const std::string tail = "]]></ctrl></window></c>";
    std::string document = head;
    document.append(kSize - head.size() - tail.size(), 'x');
    document += tail;
    Parse(document);
    ASSERT_EQ(config_.window->ctrls.size(), 1u);
    EXPECT_EQ(config_.window->ctrls[0].text.length(), kSize - head.size() - tail.size());

    // Dropping the tail leaves the CDATA section and every element open, so the same large input
    // must fail with the fixed text.
    document.resize(document.size() - tail.size());
    EXPECT_EQ(ParseFailure(document), kLoadFailure);
}

} // namespace
