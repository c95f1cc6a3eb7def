/*
 * Creates the shaped, borderless top-level frame that is sized to its background picture and
 * paints that picture on each paint event. It also sets the window class and the icons, and makes
 * the frame drag itself by its body through MouseMover.
 */
#include "ui/RegularWindow.h"

#include "ui/ArtworkImage.h"
#include "ui/WindowClass.h"

#include <wx/dcclient.h>
#include <wx/iconbndl.h>

namespace {
// No system border or title bar, so the caption and buttons must be drawn by child controls.
const long kFrameStyle = wxBORDER_NONE | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxFRAME_SHAPED;
const char kIconName[] = "brisko.ico";
} // namespace

RegularWindow::RegularWindow(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxImage& background, const wxIcon& icon)
    : background_(background.Copy())
{
    // Without a picture the toolkit's default size is used and nothing is painted.
    const wxSize size = background_.IsOk() ? background_.GetSize() : wxDefaultSize;
    wxFrame::Create(parent, id, title, wxDefaultPosition, size, kFrameStyle, "frame");
    // Set right after creation, before the first show, so docks can match the window to its
    // desktop entry.
    WindowClass::Apply(this);

    if (icon.IsOk()) {
        SetIcon(icon);
    } else {
        // All three sizes, so the desktop can pick the one it shows.
        const wxIconBundle icons = ArtworkIcons(kIconName);
        if (!icons.IsEmpty())
            SetIcons(icons);
    }

    Bind(wxEVT_PAINT, &RegularWindow::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &RegularWindow::OnEraseBackground, this);
    Bind(wxEVT_CLOSE_WINDOW, &RegularWindow::OnClose, this);
    // The frame is both watched and moved, so dragging its body moves it.
    Attach(this, this);
}

RegularWindow::~RegularWindow() = default;

void RegularWindow::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (!background_.IsOk())
        return;
    // Converted lazily on the first paint and reused afterwards.
    if (!backgroundBitmap_.IsOk())
        backgroundBitmap_ = wxBitmap(background_);
    dc.DrawBitmap(backgroundBitmap_, 0, 0, false);
}

void RegularWindow::OnEraseBackground(wxEraseEvent&) {}

void RegularWindow::OnClose(wxCloseEvent& event)
{
    // Skipping lets the default close handling destroy the frame.
    event.Skip();
}
