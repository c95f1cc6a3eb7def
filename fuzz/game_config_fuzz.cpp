// The game configuration document: any bytes either parse or fail with the loader's fixed text.
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "fuzz/FuzzEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kLoadFailure = "Fail to load game configuration information.";
const char* const kInstallFolder = "/install/Orvane/Game";

// References in the document resolve against a small table, so substitution runs too.
const MultiLang& Language()
{
    // Built once, on first use. The document is written to the scratch folder and loaded with the
    // system language fixed, so every input sees the same table. The table holds a message that
    // refers to a key it lacks, and a message whose id is empty.
    static MultiLang lang = [] {
        static const std::string document =
            "<l font=\"Sans 9\" color=\"#102030\"><lang code=\"en\">"
            "<msg id=\"TITLE\">Title ${NESTED}</msg><msg id=\"COLOR\">#FFFFFF</msg>"
            "<msg id=\"\">empty key</msg></lang></l>";
        MultiLang::SetSystemLanguageForTesting("en_US");
        MultiLang loaded;
        loaded.Load(FuzzEnvironment::Get().WriteScratchFile(
            "language.xml", reinterpret_cast<const uint8_t*>(document.data()), document.size()));
        return loaded;
    }();
    return lang;
}

void CheckTargets(const std::vector<wxString>& paths)
{
    // Each target must sit directly in the install folder. A path outside it fails, and so does
    // prefix followed by "a/b".
    const wxString prefix = wxString(kInstallFolder) + "/";
    for (const wxString& path : paths) {
        if (!path.StartsWith(prefix))
            FuzzFail("action target outside the folder: " + path.utf8_string());
        if (path.Mid(prefix.length()).find_first_of("/\\") != wxString::npos)
            FuzzFail("action target keeps a folder part: " + path.utf8_string());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    // Loading the table here keeps its one-time cost out of the first input.
    Language();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const MultiLang& lang = Language();
    GameConfig config;
    GameConfigLoader loader(wxString(), config, lang);
    try {
        // The only failure allowed is a runtime_error carrying the loader's fixed text. Any other
        // exception type escapes this function, and libFuzzer reports it as a crash.
        loader.Parse(std::vector<char>(data, data + size), lang.GetLanguageIndex());
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()) != kLoadFailure)
            FuzzFail(std::string("unexpected failure text: ") + error.what());
        return 0;
    }
    // The look-ups the rest of the program makes on a loaded document.
    CheckTargets(config.UncompressTargets(kInstallFolder));
    CheckTargets(config.ExecuteTargets(kInstallFolder));
    // Repeated ids still pass, since only a non-null result is checked.
    for (const WindowCtrl& ctrl : config.window->ctrls)
        if (config.window->FindCtrl(ctrl.id) == nullptr)
            FuzzFail("window control not found by its own id");
    for (const InstallerCtrl& ctrl : config.installer->ctrls)
        if (config.installer->FindCtrl(ctrl.id) == nullptr)
            FuzzFail("installer entry not found by its own id");
    // The result is not checked; the call only has to return.
    config.FindSeed("getthrowinterval");
    return 0;
}
