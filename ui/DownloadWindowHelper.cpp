/*
 * Builds the download window's controls on a frame and formats the texts they show. Each creator
 * looks its control up by id in the window description, places it at a fixed spot and passes its
 * text through the controller's substitution; a missing entry makes the creator return null.
 * CreateFrame hands its frame to SetParentFrame, and the other creators parent their controls on
 * frame_, so CreateFrame comes first. Buttons receive the controller's event sink, and their
 * clicks are bound on that sink, by button id, to controller actions. The static helpers fill
 * #{...} placeholders with sizes, speeds and times, and shorten long folder paths.
 */
#include "ui/DownloadWindowHelper.h"

#include "config/Installer.h"
#include "config/Window.h"
#include "download/Status.h"
#include "ui/ArtworkImage.h"
#include "ui/ColorGage.h"
#include "ui/DownloadWindowActions.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"

#include <wx/datetime.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

namespace {

// Where the controls sit on the 620 x 500 background.
const wxPoint kCaptionPos(0, 0);
const wxSize kCaptionSize(101, 30);
const wxPoint kMinimisePos(550, 0);
const wxPoint kClosePos(585, 0);
const wxSize kSystemButtonSize(35, 35);
const wxPoint kWebViewPos(0, 35);
const wxSize kWebViewSize(620, 315);
const wxPoint kFileLabelPos(20, 370);
const wxSize kFileLabelSize(180, 14);
const wxPoint kSpeedLabelPos(290, 376);
const wxSize kSpeedLabelSize(110, 15);
const wxPoint kRemainingLabelPos(408, 376);
const wxSize kRemainingLabelSize(45, 15);
const wxPoint kGaugePos(20, 398);
const wxSize kGaugeSize(444, 20);
const wxPoint kActionButtonPos(467, 375);
const wxSize kActionButtonSize(135, 47);
const wxPoint kActionTextOffset(0, -5);
const wxPoint kFolderTextPos(20, 430);
const wxSize kFolderTextSize(444, 22);
const wxPoint kFolderButtonPos(470, 430);
const wxSize kFolderButtonSize(100, 13);
const wxPoint kForumLinkPos(22, 475);
const wxSize kForumLinkSize(100, 15);
const wxPoint kRegisterLinkPos(130, 475);
const wxSize kRegisterLinkSize(80, 15);

// These colour literals go through Substitute before wxColour parses them, like the other texts
// the window shows.
const char kGaugeBackground[] = "#424242";
const char kGaugeFill[] = "#F62E2E";
const char kGaugeBorder[] = "#252525";
const char kFieldBackground[] = "#252525";
const char kLinkHover[] = "#F62E2E";
const char kGreyedText[] = "#4A4A4A";

// Initial texts of the speed and remaining labels; the templates read from the description are
// handed back separately through the out parameters.
const char kInitialSpeedText[] = "0KBps";
const char kInitialRemainingText[] = "00:00:00";
const char kFolderDialogMessage[] = "Select a directory";
const char kDisplayNameId[] = "DisplayName";
const char kNotAvailable[] = "Not available";
// One digit after the decimal point in sizes; for example, 1536 bytes reads as 1.5 KB.
const int kSizePrecision = 1;
// Powers of 1024, as the readable sizes count them.
const uint64_t kMegabyte = 1 << 20;

// A ctrl without a font of its own carries an invalid one: show the toolkit's normal font.
wxFont ResolveFont(const wxFont& font)
{
    return font.IsOk() ? font : *wxNORMAL_FONT;
}

// Artwork names are looked up as UTF-8 bytes; an unknown name yields an invalid image, which the
// controls receive as is.
wxImage Picture(const wxString& name)
{
    return ArtworkImage(name.utf8_str());
}

} // namespace

// Ids match without regard to case and the first match wins; with no window description, every
// creator below returns null.
const WindowCtrl* DownloadWindowHelper::FindCtrl(const wxString& name) const
{
    if (!window_)
        return nullptr;
    for (const WindowCtrl& ctrl : window_->ctrls)
        if (ctrl.id.CmpNoCase(name) == 0)
            return &ctrl;
    return nullptr;
}

wxString DownloadWindowHelper::Substitute(const wxString& text) const
{
    // Without a controller, the text is returned with its references untouched.
    return controller_ ? controller_->Substitute(text) : text;
}

wxColour DownloadWindowHelper::SubstitutedColour(const char* literal) const
{
    return wxColour(Substitute(literal));
}

wxColour DownloadWindowHelper::WindowColour() const
{
    return window_ ? window_->colour : wxColour();
}

void DownloadWindowHelper::BindClick(ImageButton* button, void (DownloadWindowActions::*action)())
{
    // Without a controller, the button is left with no action.
    if (!controller_)
        return;
    // The lambda captures a copy of the controller pointer rather than this, so the binding does
    // not depend on the helper staying alive.
    DownloadWindowActions* controller = controller_;
    controller->GetEventSink()->Bind(
        wxEVT_BUTTON, [controller, action](wxCommandEvent&) { (controller->*action)(); }, button->GetId());
}

RegularWindow* DownloadWindowHelper::CreateFrame()
{
    // Without a window description, the frame gets an empty title.
    const wxString title = window_ ? window_->title : wxString();
    auto* frame = new RegularWindow(nullptr, wxID_ANY, title, Picture("background.png"), wxNullIcon);
    // The other creators parent their controls on frame_, so this must run before them.
    SetParentFrame(frame);
    return frame;
}

ImageLabel* DownloadWindowHelper::CreateCaption()
{
    // The caption shows only its picture, with no text, font or colour.
    return new ImageLabel(frame_, wxWindow::NewControlId(), kCaptionPos, kCaptionSize, wxString(), wxNullFont,
                          wxNullColour, 0, Picture("caption.jpg"), wxNullColour, ImageLabel::FitText);
}

ImageButton* DownloadWindowHelper::CreateMinimiseButton()
{
    auto* button = new ImageButton(
        frame_, wxWindow::NewControlId(), kMinimisePos, kSystemButtonSize, wxString(), wxNullFont,
        wxNullColour, Picture("minimise_normal.png"), wxNullImage, Picture("minimise_hover.png"),
        Picture("minimise_pressed.png"), controller_ ? controller_->GetEventSink() : nullptr, wxALIGN_CENTRE,
        wxNullColour, wxPoint(0, 0));
    BindClick(button, &DownloadWindowActions::Minimise);
    return button;
}

ImageButton* DownloadWindowHelper::CreateCloseButton()
{
    auto* button = new ImageButton(
        frame_, wxWindow::NewControlId(), kClosePos, kSystemButtonSize, wxString(), wxNullFont, wxNullColour,
        Picture("close_normal.png"), wxNullImage, Picture("close_hover.png"), Picture("close_pressed.png"),
        controller_ ? controller_->GetEventSink() : nullptr, wxALIGN_CENTRE, wxNullColour, wxPoint(0, 0));
    if (controller_) {
        DownloadWindowActions* controller = controller_;
        // Closing asks for a non-forced stop, which takes an argument, so it needs its own lambda
        // instead of BindClick.
        controller->GetEventSink()->Bind(
            wxEVT_BUTTON, [controller](wxCommandEvent&) { controller->Stop(false); }, button->GetId());
    }
    return button;
}

wxWebView* DownloadWindowHelper::CreateWebView()
{
    const WindowCtrl* ctrl = FindCtrl("webview");
    // Returns null when the description lacks a webview entry or no web engine is available;
    // callers must accept a window without the view.
    if (!ctrl || !wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        return nullptr;
    // The page is used as the document stored it, without substitution. A page address is the
    // view's first load: a blank page loaded before it would end the wait for the page early.
    const bool isUrl = IsUrl(ctrl->text);
    wxWebView* view =
        wxWebView::New(frame_, wxWindow::NewControlId(), isUrl ? ctrl->text : wxString("about:blank"),
                       kWebViewPos, kWebViewSize, wxWebViewBackendDefault, wxBORDER_NONE, "wxWebView");
    if (!view)
        return nullptr;
    // Text that is not an address is rendered as HTML into the blank page loaded at creation, with
    // no base URL.
    if (!isUrl)
        view->SetPage(ctrl->text, wxString());
    view->Raise();
    view->Show();
    return view;
}

ImageLabel* DownloadWindowHelper::CreateFileLabel()
{
    const WindowCtrl* ctrl = FindCtrl("download_file");
    if (!ctrl)
        return nullptr;
    auto* label = new ImageLabel(frame_, wxWindow::NewControlId(), kFileLabelPos, kFileLabelSize, wxString(),
                                 ResolveFont(ctrl->font), ctrl->colour, 0, wxNullImage, WindowColour(),
                                 ImageLabel::FitText);
    // Unlike the template labels, the file label shows the substituted text itself.
    label->SetText(Substitute(ctrl->text));
    return label;
}

ImageLabel* DownloadWindowHelper::CreateTemplateLabel(const char* name, const wxPoint& position,
                                                      const wxSize& size, const char* initialText,
                                                      wxString* format)
{
    const WindowCtrl* ctrl = FindCtrl(name);
    if (!ctrl)
        return nullptr;
    // The substituted template goes to the caller for later formatting, while the label starts
    // with the fixed initial text, right-aligned.
    if (format)
        *format = Substitute(ctrl->text);
    return new ImageLabel(frame_, wxWindow::NewControlId(), position, size, initialText,
                          ResolveFont(ctrl->font), ctrl->colour, wxALIGN_RIGHT, wxNullImage, WindowColour(),
                          ImageLabel::FitText);
}

ImageLabel* DownloadWindowHelper::CreateSpeedLabel(wxString* speedTemplate)
{
    return CreateTemplateLabel("download_rate", kSpeedLabelPos, kSpeedLabelSize, kInitialSpeedText,
                               speedTemplate);
}

ImageLabel* DownloadWindowHelper::CreateRemainingLabel(wxString* remainingTemplate)
{
    return CreateTemplateLabel("remaining_time", kRemainingLabelPos, kRemainingLabelSize,
                               kInitialRemainingText, remainingTemplate);
}

ColorGage* DownloadWindowHelper::CreateProgressGauge(uint64_t total, uint64_t downloaded,
                                                     wxString* progressTemplate)
{
    const WindowCtrl* ctrl = FindCtrl("progress_text");
    if (!ctrl)
        return nullptr;
    const wxColour background = SubstitutedColour(kGaugeBackground);
    const wxColour fill = SubstitutedColour(kGaugeFill);
    const wxColour border = SubstitutedColour(kGaugeBorder);
    const wxString format = Substitute(ctrl->text);
    if (progressTemplate)
        *progressTemplate = format;
    // ReadableSize(0) gives the not-available text, so while nothing is downloaded, #{downloaded}
    // shows the plain number 0 instead.
    const wxString text = FormatProgress(format, total, downloaded, downloaded == 0);
    auto* gauge = new ColorGage(frame_, wxWindow::NewControlId(), kGaugePos, kGaugeSize, text,
                                ResolveFont(ctrl->font), ctrl->colour, background, fill, border);
    // The bar stays empty when nothing is downloaded, and PercentOf is never called with a zero
    // total.
    if (total != 0 && downloaded != 0)
        gauge->SetValue(Status::PercentOf(downloaded, total));
    return gauge;
}

ImageButton* DownloadWindowHelper::CreateActionButton(const char* name, const char* picturePrefix)
{
    const WindowCtrl* ctrl = FindCtrl(name);
    if (!ctrl)
        return nullptr;
    // Pictures are named prefix_normal, prefix_hover and prefix_pressed, and resume reuses the
    // download set. All three action buttons share one position.
    const wxString prefix(picturePrefix);
    return new ImageButton(
        frame_, wxWindow::NewControlId(), kActionButtonPos, kActionButtonSize, Substitute(ctrl->text),
        ResolveFont(ctrl->font), ctrl->colour, Picture(prefix + "_normal.png"), wxNullImage,
        Picture(prefix + "_hover.png"), Picture(prefix + "_pressed.png"),
        controller_ ? controller_->GetEventSink() : nullptr, wxALIGN_CENTRE, wxNullColour, kActionTextOffset);
}

ImageButton* DownloadWindowHelper::CreateStartButton()
{
    ImageButton* button = CreateActionButton("download", "download");
    if (button)
        BindClick(button, &DownloadWindowActions::StartDownload);
    return button;
}

ImageButton* DownloadWindowHelper::CreateResumeButton()
{
    ImageButton* button = CreateActionButton("resume", "download");
    if (button)
        BindClick(button, &DownloadWindowActions::ResumeJob);
    return button;
}

ImageButton* DownloadWindowHelper::CreatePauseButton()
{
    ImageButton* button = CreateActionButton("pause", "pause");
    if (!button)
        return nullptr;
    BindClick(button, &DownloadWindowActions::PauseJob);
    // Pause starts hidden because it occupies the same spot as the start and resume buttons.
    button->Hide();
    return button;
}

wxTextCtrl* DownloadWindowHelper::CreateFolderText(const wxString& folder)
{
    const WindowCtrl* ctrl = FindCtrl("download_text");
    if (!ctrl)
        return nullptr;
    // Read-only and borderless; its value is set from code, as ApplyChosenFolder does.
    auto* text = new wxTextCtrl(frame_, wxWindow::NewControlId(), wxString(), kFolderTextPos, kFolderTextSize,
                                wxBORDER_NONE | wxTE_READONLY, wxDefaultValidator, "text");
    text->SetFont(ResolveFont(ctrl->font));
    text->SetForegroundColour(ctrl->colour);
    text->SetBackgroundColour(SubstitutedColour(kFieldBackground));
    text->SetValue(folder);
    return text;
}

ImageButton* DownloadWindowHelper::CreateFolderButton()
{
    const WindowCtrl* ctrl = FindCtrl("download_select");
    if (!ctrl)
        return nullptr;
    // A text-only button, since all four pictures are null.
    auto* button = new ImageButton(
        frame_, wxWindow::NewControlId(), kFolderButtonPos, kFolderButtonSize, Substitute(ctrl->text),
        ResolveFont(ctrl->font), ctrl->colour, wxNullImage, wxNullImage, wxNullImage, wxNullImage,
        controller_ ? controller_->GetEventSink() : nullptr, 0, WindowColour(), wxPoint(0, 0));
    if (controller_) {
        DownloadWindowActions* controller = controller_;
        controller->GetEventSink()->Bind(
            wxEVT_BUTTON,
            [controller](wxCommandEvent&) {
                controller->ChooseFolder();
                // CheckFolder runs with create false after the dialog, and its result is dropped
                // here.
                controller->CheckFolder(false);
            },
            button->GetId());
    }
    return button;
}

wxGenericHyperlinkCtrl* DownloadWindowHelper::CreateLink(const char* name, const wxPoint& position,
                                                         const wxSize& size, bool hoverFirst)
{
    const WindowCtrl* ctrl = FindCtrl(name);
    if (!ctrl)
        return nullptr;
    auto* link = new wxGenericHyperlinkCtrl(frame_, wxWindow::NewControlId(), Substitute(ctrl->text),
                                            Substitute(ctrl->href), position, size,
                                            wxBORDER_NONE | wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT, name);
    link->SetBackgroundColour(SubstitutedColour(kFieldBackground));
    // The branches differ only in the order of the two setters; both end with the description's
    // colour for normal and the hover literal for hover.
    if (hoverFirst) {
        link->SetHoverColour(SubstitutedColour(kLinkHover));
        link->SetNormalColour(ctrl->colour);
    } else {
        link->SetNormalColour(ctrl->colour);
        link->SetHoverColour(SubstitutedColour(kLinkHover));
    }
    // A visited link keeps the normal colour.
    link->SetVisitedColour(ctrl->colour);
    return link;
}

wxGenericHyperlinkCtrl* DownloadWindowHelper::CreateForumLink()
{
    return CreateLink("forum_link", kForumLinkPos, kForumLinkSize, true);
}

wxGenericHyperlinkCtrl* DownloadWindowHelper::CreateRegisterLink()
{
    return CreateLink("register_link", kRegisterLinkPos, kRegisterLinkSize, false);
}

void DownloadWindowHelper::GreyOutFolderButton(ImageButton* folderButton) const
{
    if (!folderButton)
        return;
    // The button gets greyed text and a disabled state together and stays visible.
    folderButton->SetTextColour(SubstitutedColour(kGreyedText));
    folderButton->SetDisabled(true);
}

bool DownloadWindowHelper::ChooseFolder(const Installer* installer, wxString& installFolder,
                                        wxTextCtrl* folderText) const
{
    // Opens on the dialog's default folder and accepts only existing folders; Cancel returns false
    // and leaves installFolder and the text untouched.
    wxDirDialog dialog(frame_, kFolderDialogMessage, wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST,
                       wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    // A confirmation without a path would make the display name a folder of the root.
    const wxString chosen = dialog.GetPath();
    if (chosen.empty())
        return false;
    ApplyChosenFolder(chosen, installer, installFolder, folderText);
    return true;
}

void DownloadWindowHelper::ApplyChosenFolder(const wxString& chosen, const Installer* installer,
                                             wxString& installFolder, wxTextCtrl* folderText) const
{
    // installFolder takes the full path, while the text field may get a shortened one.
    const ChosenFolder result = ResolveChosenFolder(chosen, installer);
    installFolder = result.installFolder;
    if (folderText)
        folderText->SetValue(result.displayText);
}

DownloadWindowHelper::ChosenFolder DownloadWindowHelper::ResolveChosenFolder(const wxString& chosen,
                                                                             const Installer* installer)
{
    // Both fields start as the chosen path. The first DisplayName entry, matched without case,
    // appends its text as a subfolder: C:\Games with Foo gives C:\Games\Foo. An empty DisplayName,
    // or none at all, leaves the path as chosen, and later entries are ignored.
    ChosenFolder result{chosen, chosen};
    if (installer && installer->HasEntries()) {
        for (const InstallerCtrl& entry : installer->ctrls) {
            if (entry.id.CmpNoCase(kDisplayNameId) != 0)
                continue;
            if (!entry.text.empty()) {
                result.installFolder += wxFILE_SEP_PATH + entry.text;
                result.displayText += wxFILE_SEP_PATH + entry.text;
            }
            break;
        }
    }
    // Only the displayed text is shortened; installFolder keeps the full path.
    if (result.displayText.length() > kMaxFolderTextLength)
        result.displayText = ShortenPath(result.displayText, wxFILE_SEP_PATH, kFolderTextSeparators);
    return result;
}

wxString DownloadWindowHelper::ReadableSize(uint64_t bytes)
{
    // wxSIZE_CONV_TRADITIONAL counts in powers of 1024 with KB, MB and GB units; kNotAvailable is
    // what wx returns for a zero size.
    return wxFileName::GetHumanReadableSize(wxULongLong(bytes), kNotAvailable, kSizePrecision,
                                            wxSIZE_CONV_TRADITIONAL);
}

wxString DownloadWindowHelper::FormatProgress(const wxString& format, uint64_t total, uint64_t downloaded,
                                              bool plainDownloaded)
{
    wxString text = format;
    // Each placeholder is replaced wherever it occurs; a format without it passes through
    // unchanged.
    text.Replace("#{downloaded}", plainDownloaded
                                      ? wxString::Format("%llu", static_cast<unsigned long long>(downloaded))
                                      : ReadableSize(downloaded));
    text.Replace("#{total}", ReadableSize(total));
    return text;
}

wxString DownloadWindowHelper::FormatSpeed(const wxString& format, uint64_t bytesPerSecond)
{
    wxString text = format;
    text.Replace("#{speed}", ReadableSize(bytesPerSecond));
    return text;
}

wxString DownloadWindowHelper::FormatLimit(const wxString& format, uint64_t bytesPerSecond)
{
    wxString text = format;
    // Exact multiples of 1 MiB print as whole megabytes: 3145728 gives 3 MB, while 1572864 falls
    // through to ReadableSize and reads 1.5 MB. Zero also takes the readable path.
    if (bytesPerSecond != 0 && bytesPerSecond % kMegabyte == 0)
        text.Replace("#{speed}", wxString::Format(
                                     "%llu MB", static_cast<unsigned long long>(bytesPerSecond / kMegabyte)));
    else
        text.Replace("#{speed}", ReadableSize(bytesPerSecond));
    return text;
}

wxString DownloadWindowHelper::FormatLimitedSpeed(const wxString& limitedFormat, const wxString& speedFormat,
                                                  const wxString& stepFormat, uint64_t bytesPerSecond,
                                                  uint64_t limit)
{
    // The limit first, so that nothing a template puts into the rate is taken for a placeholder.
    wxString text = limitedFormat;
    text.Replace("#{limit}", FormatLimit(stepFormat, limit));
    text.Replace("#{rate}", FormatSpeed(speedFormat, bytesPerSecond));
    return text;
}

wxString DownloadWindowHelper::FormatRemaining(const wxString& format, uint64_t remainingMs)
{
    // An empty template gives empty text without building a time span.
    if (format.empty())
        return wxString();
    // Longer times are capped at kMaxRemainingMs before the cast to the signed wxLongLong type;
    // Format then fills the template's wxTimeSpan specifiers, such as %H, %M and %S.
    const uint64_t clamped = remainingMs > kMaxRemainingMs ? kMaxRemainingMs : remainingMs;
    return wxTimeSpan::Milliseconds(wxLongLong(static_cast<wxLongLong_t>(clamped))).Format(format);
}

bool DownloadWindowHelper::IsUrl(const wxString& text)
{
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    return trimmed.StartsWith("http://") || trimmed.StartsWith("https://") || trimmed.StartsWith("ftp://");
}

// Keeps the path up to and including the count-th separator from the start, and from the count-th
// separator from the end, joined by three dots: C:\a\b\c\d\e with count 2 gives C:\a\...\d\e. A
// count of zero or less, or fewer separators than count, returns the path unchanged.
wxString DownloadWindowHelper::ShortenPath(const wxString& path, wxChar separator, int count)
{
    if (count <= 0)
        return path;
    size_t headEnd = wxString::npos;
    int seen = 0;
    for (size_t i = 0; i < path.length(); ++i) {
        if (path[i] == separator && ++seen == count) {
            headEnd = i;
            break;
        }
    }
    if (headEnd == wxString::npos)
        return path;
    // At least count separators exist, so the backward scan stops at one before reaching the start.
    size_t tailStart = 0;
    seen = 0;
    // The i-- > 0 condition visits length-1 down to 0 without wrapping the unsigned index.
    for (size_t i = path.length(); i-- > 0;) {
        if (path[i] == separator && ++seen == count) {
            tailStart = i;
            break;
        }
    }
    return path.Left(headEnd + 1) + "..." + path.Mid(tailStart);
}
