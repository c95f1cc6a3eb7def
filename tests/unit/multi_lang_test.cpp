#include "config/MultiLang.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/gdicmn.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

const std::string kLanguageDocument = std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/config/language.xml";

// Loads documents with a chosen system language and puts the real one back afterwards.
class MultiLangTest : public ::testing::Test
{
  protected:
    void TearDown() override { MultiLang::SetSystemLanguageForTesting(""); }

    MultiLang LoadAs(const std::string& canonicalName, const std::string& path = kLanguageDocument)
    {
        MultiLang::SetSystemLanguageForTesting(canonicalName);
        MultiLang lang;
        lang.Load(wxString::FromUTF8(path));
        return lang;
    }

    // Writes the bytes as a document and returns the failure text of loading it, or "" on success.
    std::string LoadFailure(const std::string& bytes)
    {
        const std::string path = dir_.File("language.xml");
        testsupport::WriteFile(path, bytes);
        try {
            LoadAs("en_US", path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    testsupport::TempDir dir_;
};

TEST(MultiLangChoiceTest, CanonicalNamesMapToTheLanguageTable)
{
    struct Case
    {
        const char* canonical;
        int32_t index;
        const char* code;
    };
    const Case cases[] = {
        {"en_US", 0, "en"},
        {"pt_BR", 1, "pt"},
        {"es_ES", 2, "es"},
        {"pl_PL", 3, "pl"},
        {"fr_CA", 4, "fr"},
        {"de_DE", 5, "de"},
        {"tr_TR", 6, "tr"},
        {"it_IT", 7, "it"},
        {"ko_KR", 8, "ko"},
        {"KO_KR", 8, "ko"},
        {"ja_JP", 8, "ko"},
        {"zh_CN", 8, "ko"},
        // Without an underscore the name is the code as written; the table ignores case.
        {"de", 5, "de"},
        {"FR", 4, "FR"},
        {"x-unknown", 8, "ko"},
        // The toolkit knows no language for the system.
        {"", 0, "en"},
    };
    for (const Case& c : cases) {
        wxString code;
        EXPECT_EQ(MultiLang::IndexForCanonicalName(c.canonical, &code), c.index) << c.canonical;
        EXPECT_EQ(code, c.code) << c.canonical;
    }
}

TEST_F(MultiLangTest, SystemLanguageSelectsItsBlock)
{
    struct Case
    {
        const char* system;
        int32_t index;
        const char* title;
    };
    const Case cases[] = {
        // No ja block exists: Korean is the fallback, and its block is coded "KO"; the second
        // ko block is never read.
        {"ja_JP", 8, "쿼를란 다운로더"},
        {"ko_KR", 8, "쿼를란 다운로더"},
        {"en_US", 0, "Quorlan Downloader"},
        {"pt_BR", 1, "Baixador Quorlan"},
        // A language of the table without a block: every key reads as its reference.
        {"fr_FR", 4, "${TITLE}"},
    };
    for (const Case& c : cases) {
        const MultiLang lang = LoadAs(c.system);
        EXPECT_EQ(lang.GetLanguageIndex(), c.index) << c.system;
        EXPECT_EQ(lang.GetMessageText("TITLE"), wxString::FromUTF8(c.title)) << c.system;
    }
}

TEST_F(MultiLangTest, MessageTextLookUp)
{
    const MultiLang lang = LoadAs("en_US");
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"E_INIT", "Initialization failed."},
        {" E_INIT ", "Initialization failed."}, // the key is trimmed for the look-up
        {"MISSING", "${MISSING}"},
        {" MISSING ", "${ MISSING }"}, // ... but a miss gives it back as passed
        {"PADDED", "${PADDED}"},       // a document id is taken as written, so never found
        {" PADDED ", "${ PADDED }"},
        {"DUP", "first"},
        {"NESTED", "see ${TITLE}"}, // looked-up texts are not substituted
        {"SPACED", "\n  two lines,\n  indented\n"},
        {"HTML", "<b>bold</b> & more"},
        // White-space text is no text, a CDATA section always is.
        {"BLANKS", ""},
        {"BLANK_CDATA", "  "},
        {"e_init", "${e_init}"}, // keys are case-sensitive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lang.GetMessageText(c.key), wxString::FromUTF8(c.text)) << "key [" << c.key << "]";
        // Found exactly when the text is not the reference given back for a miss (a blank text is found).
        EXPECT_EQ(lang.HasMessage(c.key), std::string(c.text).rfind("${", 0) != 0) << "key [" << c.key << "]";
    }
}

TEST_F(MultiLangTest, SubstituteReplacesEachReferenceOnce)
{
    const MultiLang lang = LoadAs("en_US");
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"no references", "no references"},
        {"${TITLE}", "Quorlan Downloader"},
        {"[${ TITLE }]", "[Quorlan Downloader]"},
        {"${MISSING} stays", "${MISSING} stays"},
        {"${ MISSING }", "${ MISSING }"},
        {"${TITLE}${DUP}", "Quorlan Downloaderfirst"},
        {"${}", "${}"},
        {"${NESTED}", "see ${TITLE}"},
        {"open ${TITLE", "open ${TITLE"},
        {"$${TITLE}}", "$Quorlan Downloader}"},
        {"${a${TITLE}", "${a${TITLE}"}, // the name runs to the first "}"
        {"a ${DUP} b ${E_INIT} c", "a first b Initialization failed. c"},
        {"한 ${TITLE} 글", "한 Quorlan Downloader 글"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lang.Substitute(wxString::FromUTF8(c.text)), wxString::FromUTF8(c.expected)) << c.text;
        // The language index never changes a text.
        EXPECT_EQ(lang.Substitute(wxString::FromUTF8(c.text), 8), wxString::FromUTF8(c.expected)) << c.text;
    }
}

TEST_F(MultiLangTest, EmptyReferenceFindsAnEmptyKey)
{
    const std::string path = dir_.File("empty-key.xml");
    testsupport::WriteFile(path, "<l><lang code='en'><msg id=''>nameless</msg></lang></l>");
    const MultiLang lang = LoadAs("en_US", path);
    EXPECT_EQ(lang.Substitute("<${}>"), "<nameless>");
}

TEST_F(MultiLangTest, DefaultColourAndFontFromTheRoot)
{
    struct Case
    {
        const char* attributes;
        wxColour colour;
    };
    const Case cases[] = {
        {"color='#336699'", wxColour(0x33, 0x66, 0x99)},
        {"color='rgb(1, 2, 3)'", wxColour(1, 2, 3)},
        {"color='not a colour'", *wxBLACK},
        {"color=''", *wxBLACK},
        {"", *wxBLACK},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.File("colour.xml");
        testsupport::WriteFile(path, std::string("<l ") + c.attributes + "><lang code='en'/></l>");
        const MultiLang lang = LoadAs("en_US", path);
        EXPECT_EQ(lang.GetDefaultColour(), c.colour) << c.attributes;
        EXPECT_FALSE(lang.GetDefaultFont().IsOk()) << c.attributes;
    }

    const MultiLang lang = LoadAs("en_US");
    if (testsupport::HasDisplay()) {
        ASSERT_TRUE(lang.GetDefaultFont().IsOk());
        // Face names match without regard to case; Windows keeps the document's spelling.
        EXPECT_TRUE(lang.GetDefaultFont().GetFaceName().IsSameAs("DejaVu Sans", false))
            << lang.GetDefaultFont().GetFaceName();
        EXPECT_EQ(lang.GetDefaultFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_EQ(lang.GetDefaultFont().GetPointSize(), 12);
    } else {
        // Fonts need the GUI toolkit; without it the document still loads, with the normal font.
        EXPECT_FALSE(lang.GetDefaultFont().IsOk());
    }
}

TEST_F(MultiLangTest, DefaultColourByItsName)
{
    // Colour names come from the toolkit's colour database, which the toolkit makes when its GUI
    // starts (on Windows only with a display); the program always has one.
    struct ColourNames
    {
        ColourNames()
        {
            if (!wxTheColourDatabase) {
                own.reset(new wxColourDatabase);
                wxTheColourDatabase = own.get();
            }
        }
        ~ColourNames()
        {
            if (own)
                wxTheColourDatabase = nullptr;
        }
        std::unique_ptr<wxColourDatabase> own;
    } names;
    const std::string path = dir_.File("colour.xml");
    testsupport::WriteFile(path, "<l color='red'><lang code='en'/></l>");
    EXPECT_EQ(LoadAs("en_US", path).GetDefaultColour(), wxColour(255, 0, 0));
}

TEST_F(MultiLangTest, BadDocumentsGiveTheFixedTexts)
{
    const std::string kGet = "Fail to get user interface information";
    const std::string kLoad = "Fail to load user interface information";
    const std::string valid = "<l><lang code='en'><msg id='A'>a</msg></lang></l>";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    const Case cases[] = {
        {"empty file", "", kGet},
        {"not XML", "plain text", kLoad},
        {"truncated", valid.substr(0, valid.size() - 6), kLoad},
        {"two roots", valid + valid, kLoad},
        {"invalid UTF-8", "<l code='\xC3\x28'/>", kLoad},
        {"Latin-1 byte", "<l><lang code='en'><msg id='A'>caf\xE9</msg></lang></l>", kLoad},
        {"NUL inside", std::string("<l><lang", 8) + std::string(1, '\0') + " code='en'/></l>", kLoad},
        {"NUL first", std::string(1, '\0') + valid, kLoad},
        // The text ends at the first NUL, so what follows it is never read.
        {"NUL after the document", valid + std::string(1, '\0') + "<<garbage", ""},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + valid, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadFailure(c.bytes), c.failure) << c.name;
}

} // namespace
