/*
 * Keeps the download speed limit: it loads the limit from the settings file into a SpeedLimiter,
 * shows the measured rate in the speed label and offers a popup menu of fixed steps. ChooseLimit
 * is the common path for a change: it updates the limiter, the settings file and, when a rate is
 * shown, the label. The last measured rate and shown_ are kept so a change can redraw at once. For
 * kSettleTime after a change the raw measurement is shown without clipping.
 */
#include "download/DownloadWindowSpeed.h"

#include "Pindle/log/logger"
#include "config/MultiLang.h"
#include "download/DownloadSettings.h"
#include "download/SpeedLimiter.h"
#include "ui/DownloadWindowHelper.h"
#include "ui/ImageLabel.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <algorithm>

namespace {
// The speed menu's texts, and their English wording for language documents without them.
const char kSpeedMenuKey[] = "S_SPEED_MENU";
const char kSpeedMenuEnglish[] = "Download speed";
const char kUnlimitedKey[] = "S_SPEED_UNLIMITED";
const char kUnlimitedEnglish[] = "Unlimited";
const char kSpeedStepKey[] = "S_SPEED_STEP";
const char kSpeedStepEnglish[] = "#{speed}/s";
const char kLimitedSpeedKey[] = "S_SPEED_LIMITED";
// "#{rate} · limit #{limit}"
const char kLimitedSpeedEnglishUtf8[] = "#{rate} \xC2\xB7 limit #{limit}";
const char kSettingsNotSavedText[] = "Fail to record the download settings";
// The menu lives only while it is shown, so its items can take fixed ids.
const int kFirstSpeedItemId = wxID_HIGHEST + 1;
} // namespace

DownloadWindowSpeed::DownloadWindowSpeed(const MultiLang* lang, const wxString& settingsPath)
    : lang_(lang), settings_(std::make_unique<DownloadSettings>(settingsPath))
{
    settings_->Load();
    // The limiter starts at the limit the settings file holds.
    limiter_ = std::make_shared<SpeedLimiter>(settings_->GetSpeedLimit());
}

DownloadWindowSpeed::~DownloadWindowSpeed() = default;

void DownloadWindowSpeed::SetLabel(ImageLabel* label, const wxString& speedTemplate)
{
    label_ = label;
    template_ = speedTemplate;
    if (label_)
        labelRight_ = label_->GetRect().GetRight();
}

wxString DownloadWindowSpeed::TextOrDefault(const wxString& key, const wxString& english) const
{
    return lang_->HasMessage(key) ? lang_->GetMessageText(key) : english;
}

// With a limit of 1 MB/s and a measured 3 MB/s, the label shows 3 MB/s within kSettleTime of the
// change and 1 MB/s after it.
uint64_t DownloadWindowSpeed::ShownRate(uint64_t measured, Clock::time_point now) const
{
    const uint64_t limit = limiter_->Limit();
    // The measurement spans the time before the change; the limit holds from then on.
    if (limit == SpeedLimiter::kUnlimited || now - limitChanged_ < kSettleTime)
        return measured;
    return std::min(measured, limit);
}

void DownloadWindowSpeed::ClearRate()
{
    // With shown_ false, a later limit change does not write a rate back into the cleared label.
    shown_ = false;
    if (label_)
        label_->SetText(wxString());
}

void DownloadWindowSpeed::ChooseLimit(uint64_t bytesPerSecond, Clock::time_point now)
{
    limiter_->SetLimit(bytesPerSecond);
    limitChanged_ = now;
    settings_->SetSpeedLimit(bytesPerSecond);
    // A failed save is only logged; the new limit still applies for this run.
    if (!settings_->Save())
        Logger::WarnLog(kSettingsNotSavedText);
    if (shown_)
        ShowRate(measured_, now);
}

void DownloadWindowSpeed::ShowRate(uint64_t bytesPerSecond, Clock::time_point now)
{
    measured_ = bytesPerSecond;
    shown_ = true;
    if (!label_)
        return;
    const uint64_t rate = ShownRate(bytesPerSecond, now);
    const uint64_t limit = limiter_->Limit();
    if (limit == SpeedLimiter::kUnlimited) {
        label_->SetText(DownloadWindowHelper::FormatSpeed(template_, rate));
        return;
    }
    const wxString text = DownloadWindowHelper::FormatLimitedSpeed(
        TextOrDefault(kLimitedSpeedKey, wxString::FromUTF8(kLimitedSpeedEnglishUtf8)), template_,
        TextOrDefault(kSpeedStepKey, kSpeedStepEnglish), rate, limit);
    // The longer text grows to the left, where the label has room, not over the remaining time.
    int width = 0;
    int height = 0;
    const wxFont font = label_->GetLabelFont();
    label_->GetTextExtent(text, &width, &height, nullptr, nullptr, font.IsOk() ? &font : nullptr);
    const wxRect rect = label_->GetRect();
    // The label only widens. With a right edge of 300 and text 120 wide, x becomes 181, so the
    // last pixel stays at 300.
    if (width > rect.width)
        label_->SetSize(labelRight_ + 1 - width, rect.y, width, rect.height);
    label_->SetText(text);
}

void DownloadWindowSpeed::RunMenu(wxWindow* frame, const wxPoint& at)
{
    // Item ids are consecutive from kFirstSpeedItemId, so the step index is the id minus that
    // first id.
    const std::vector<uint64_t>& steps = DownloadSettings::SpeedSteps();
    const wxString stepFormat = TextOrDefault(kSpeedStepKey, kSpeedStepEnglish);
    wxMenu menu(TextOrDefault(kSpeedMenuKey, kSpeedMenuEnglish));
    for (size_t i = 0; i < steps.size(); ++i) {
        const int id = kFirstSpeedItemId + static_cast<int>(i);
        menu.AppendRadioItem(id, steps[i] == SpeedLimiter::kUnlimited
                                     ? TextOrDefault(kUnlimitedKey, kUnlimitedEnglish)
                                     : DownloadWindowHelper::FormatLimit(stepFormat, steps[i]));
        // If the current limit is not among the steps, no item is checked.
        if (steps[i] == limiter_->Limit())
            menu.Check(id, true);
    }
    const int chosen = frame->GetPopupMenuSelectionFromUser(menu, at);
    // A dismissed menu returns wxID_NONE, which lies outside the range, so the limit stays as it
    // is.
    if (chosen >= kFirstSpeedItemId && chosen < kFirstSpeedItemId + static_cast<int>(steps.size()))
        ChooseLimit(steps[static_cast<size_t>(chosen - kFirstSpeedItemId)]);
}
