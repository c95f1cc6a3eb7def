/*
 * Shows job progress on the taskbar button of the app's top frame, which is looked up again on
 * each call. Open succeeds only if such a button exists.
 */
#include "ui/LauncherEntryChannel.h"

#include "ui/WindowClass.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/taskbarbutton.h>

// On Windows the progress goes to the taskbar button of the program's frame (ITaskbarList3);
// the launcher-entry signal and its bus do not exist there.
namespace {
const int kGaugeRange = 1000;

wxTaskBarButton* Button()
{
    // Null when there is no app or when the top window is not a frame.
    auto* frame = wxTheApp ? wxDynamicCast(wxTheApp->GetTopWindow(), wxFrame) : nullptr;
    return frame ? frame->MSWGetTaskBarButton() : nullptr;
}
} // namespace

void LauncherEntryChannel::ConnectionDeleter::operator()(GDBusConnection*) const {}

LauncherEntryChannel::LauncherEntryChannel(const wxString& appId, const wxString& busAddress)
    : appUri_("application://" + (appId.empty() ? WindowClass::ProgramName() : appId) + ".desktop"),
      busAddress_(busAddress)
{
}

LauncherEntryChannel::~LauncherEntryChannel() = default;

bool LauncherEntryChannel::Open()
{
    return Button() != nullptr;
}

void LauncherEntryChannel::SendProgress(uint64_t completed, uint64_t total)
{
    // A total of 0 shows an empty bar; 250 of 1000 gives 0.25, which is shown as 250 on the
    // 1000-step gauge.
    Emit(total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total), true);
}

void LauncherEntryChannel::SendClear()
{
    Emit(0.0, false);
}

void LauncherEntryChannel::Emit(double progress, bool visible)
{
    wxTaskBarButton* button = Button();
    if (!button)
        return;
    if (!visible) {
        button->SetProgressState(wxTASKBAR_BUTTON_NO_PROGRESS);
        return;
    }
    // Out-of-range values are pinned to the ends, so 1.5 shows a full bar of 1000.
    const double clamped = progress < 0.0 ? 0.0 : (progress > 1.0 ? 1.0 : progress);
    button->SetProgressRange(kGaugeRange);
    button->SetProgressValue(static_cast<int>(clamped * kGaugeRange));
}
