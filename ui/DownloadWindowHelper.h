#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <cstdint>

class ColorGage;
class DownloadWindowActions;
class ImageButton;
class ImageLabel;
class Installer;
class RegularWindow;
class Window;
struct WindowCtrl;
class wxGenericHyperlinkCtrl;
class wxTextCtrl;
class wxWebView;

// Builds the download window from the configuration's window description, one control per step,
// and turns progress records into the texts the window shows.
//
// The controller calls SetController and SetWindow, then the Create steps in declaration order
// (settling the install folder before CreateFolderText), and keeps the returned pointers. A step
// whose ctrl is missing creates nothing and returns nullptr.
class DownloadWindowHelper
{
  public:
    void SetController(DownloadWindowActions* controller) { controller_ = controller; }
    void SetWindow(const Window* window) { window_ = window; }
    void SetParentFrame(RegularWindow* frame) { frame_ = frame; }
    RegularWindow* GetParentFrame() const { return frame_; }

    // First ctrl whose id equals the name without regard to case; nullptr when there is none.
    const WindowCtrl* FindCtrl(const wxString& name) const;

    // Also makes the new frame the parent of every later control.
    RegularWindow* CreateFrame();
    ImageLabel* CreateCaption();
    ImageButton* CreateMinimiseButton();
    ImageButton* CreateCloseButton();
    // nullptr also when the toolkit has no web engine; the rest of the window works without it.
    wxWebView* CreateWebView();
    ImageLabel* CreateFileLabel();
    // The template outputs receive the substituted ctrl text, or stay untouched without a ctrl.
    ImageLabel* CreateSpeedLabel(wxString* speedTemplate);
    ImageLabel* CreateRemainingLabel(wxString* remainingTemplate);
    ColorGage* CreateProgressGauge(uint64_t total, uint64_t downloaded, wxString* progressTemplate);
    ImageButton* CreateStartButton();
    ImageButton* CreateResumeButton();
    ImageButton* CreatePauseButton(); // hidden
    wxTextCtrl* CreateFolderText(const wxString& folder);
    ImageButton* CreateFolderButton();
    wxGenericHyperlinkCtrl* CreateForumLink();
    wxGenericHyperlinkCtrl* CreateRegisterLink();

    // Controller operations on the folder button and field; each accepts a control that was not
    // created (nullptr).
    //
    // Greys the folder button's text and disables it: the folder cannot change any more.
    void GreyOutFolderButton(ImageButton* folderButton) const;
    // Asks for a folder on the frame. On confirmation installFolder and the field's text are updated
    // (display name appended, long texts shortened) and true is returned; cancelling changes nothing.
    bool ChooseFolder(const Installer* installer, wxString& installFolder, wxTextCtrl* folderText) const;

    // What ChooseFolder does with a confirmed choice: the folder and the field's text updated.
    void ApplyChosenFolder(const wxString& chosen, const Installer* installer, wxString& installFolder,
                           wxTextCtrl* folderText) const;

    struct ChosenFolder
    {
        wxString installFolder;
        wxString displayText;
    };
    // What a confirmed folder choice becomes: the installer's display name appended when it has one,
    // the shown text shortened above kMaxFolderTextLength characters.
    static ChosenFolder ResolveChosenFolder(const wxString& chosen, const Installer* installer);

    // "#{downloaded}" and "#{total}" replaced; the downloaded count as a plain number on request.
    static wxString FormatProgress(const wxString& format, uint64_t total, uint64_t downloaded,
                                   bool plainDownloaded);
    // "#{speed}" replaced by the bytes per second as a readable size.
    static wxString FormatSpeed(const wxString& format, uint64_t bytesPerSecond);
    // "#{speed}" replaced by a speed limit: whole megabytes without a decimal ("5 MB"), any other
    // value as ReadableSize writes it.
    static wxString FormatLimit(const wxString& format, uint64_t bytesPerSecond);
    // The speed label under a limit: "#{rate}" replaced by the label as FormatSpeed makes it,
    // "#{limit}" by the limit in the step format.
    static wxString FormatLimitedSpeed(const wxString& limitedFormat, const wxString& speedFormat,
                                       const wxString& stepFormat, uint64_t bytesPerSecond, uint64_t limit);
    // The time span formatted with the template ("%H:%M:%S"), clamped to kMaxRemainingMs.
    static wxString FormatRemaining(const wxString& format, uint64_t remainingMs);
    // "Not available" for 0, else B, KB, MB, GB, TB in powers of 1024 with one decimal.
    static wxString ReadableSize(uint64_t bytes);
    // Starts with "http://", "https://" or "ftp://" (case-sensitive) once blanks are trimmed.
    static bool IsUrl(const wxString& text);
    // Head up to the count-th separator, "...", tail from the count-th separator from the end.
    // A path with fewer separators than count comes back unchanged.
    static wxString ShortenPath(const wxString& path, wxChar separator, int count);

    static constexpr uint64_t kMaxRemainingMs = 2147483646;
    static constexpr size_t kMaxFolderTextLength = 55;
    static constexpr int kFolderTextSeparators = 2;

  private:
    wxString Substitute(const wxString& text) const;
    wxColour SubstitutedColour(const char* literal) const;
    wxColour WindowColour() const;
    void BindClick(ImageButton* button, void (DownloadWindowActions::*action)());
    ImageButton* CreateActionButton(const char* name, const char* picturePrefix);
    ImageLabel* CreateTemplateLabel(const char* name, const wxPoint& position, const wxSize& size,
                                    const char* initialText, wxString* format);
    wxGenericHyperlinkCtrl* CreateLink(const char* name, const wxPoint& position, const wxSize& size,
                                       bool hoverFirst);

    DownloadWindowActions* controller_ = nullptr;
    const Window* window_ = nullptr;
    RegularWindow* frame_ = nullptr;
};
