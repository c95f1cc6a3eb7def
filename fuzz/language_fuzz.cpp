// The language document, and substitution of arbitrary text against the table it gives.
#include "config/MultiLang.h"
#include "fuzz/FuzzEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

const char* const kEmptyFailure = "Fail to get user interface information";
const char* const kLoadFailure = "Fail to load user interface information";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    // With the system language fixed to English, every load must give index 0.
    MultiLang::SetSystemLanguageForTesting("en_US");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzEnvironment::Get().WriteScratchFile("language.xml", data, size);
    MultiLang lang;
    // A load that fails with one of the two fixed texts still leaves an object, and its index and
    // substitution are checked below.
    try {
        lang.Load(path);
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (text != kEmptyFailure && text != kLoadFailure)
            FuzzFail("unexpected failure text: " + text);
    }
    if (lang.GetLanguageIndex() != 0)
        FuzzFail("English system language gave another index");

    // The same bytes as a text of the configuration document.
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const wxString substituted = lang.Substitute(text);
    // Text without `${` has nothing to substitute, so it must come back unchanged.
    if (text.find("${") == wxString::npos && substituted != text)
        FuzzFail("a text without references changed");
    // Everything before the first '}' becomes a key, and wrapping it in ${...} must read the same
    // as looking it up directly. The text "A}B" checks the key "A".
    const wxString key = text.BeforeFirst('}');
    if (!lang.GetMessageText(key).IsSameAs(lang.Substitute("${" + key + "}")))
        FuzzFail("a reference and its key read differently");
    return 0;
}
