/*
 * Get takes the language table's text when HasMessage finds the key, else the built-in English
 * table, then puts each supplied value in place of its "#{name}" reference.
 */
#include "download/AfterInstallTexts.h"

#include "config/MultiLang.h"

namespace {
const std::pair<const char*, const char*> kEnglish[] = {
    {"S_UNINSTALL_ASK", "Uninstall #{name}?\n\nThe game's files will be removed from\n#{folder}"},
    {"S_UNINSTALL_DONE", "#{name} was uninstalled."},
    {"S_UNINSTALL_LEFT",
     "#{name} was uninstalled. These files were not installed with the game and were left "
     "in #{folder}:"},
    {"S_UNINSTALL_REFUSED", "#{folder} is not the folder #{name} was installed in. Nothing was removed."},
    {"S_UNINSTALL_UNKNOWN", "There is no record of what the install of #{name} wrote. Nothing was removed."},
    {"S_VERIFYING", "Verifying game files..."},
    {"S_VERIFIED", "game verified: #{checked} files checked, #{repaired} repaired"},
    {"S_VERIFY_UNKNOWN", "There is no installed game to verify."},
};
} // namespace

wxString AfterInstallTexts::English(const wxString& key)
{
    // A linear search of the small table; an unlisted key gives empty text, which Get returns with
    // nothing to replace.
    for (const auto& text : kEnglish)
        if (key == text.first)
            return wxString::FromUTF8(text.second);
    return wxString();
}

wxString AfterInstallTexts::Get(const wxString& key, const Values& values) const
{
    // HasMessage is asked first because GetMessageText turns a missing key into "${key}" rather
    // than empty text.
    wxString text = lang_ && lang_->HasMessage(key) ? lang_->GetMessageText(key) : English(key);
    for (const auto& value : values)
        text.Replace("#{" + value.first + "}", value.second);
    return text;
}
