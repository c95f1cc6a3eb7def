#pragma once

#include "ui/MouseMover.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>

// The borderless frame that paints a fixed picture over its client area and is dragged by its body.
class RegularWindow : public wxFrame, public MouseMover
{
  public:
    RegularWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxImage& background,
                  const wxIcon& icon);
    ~RegularWindow() override;

  protected:
    virtual void OnPaint(wxPaintEvent& event);

  private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnClose(wxCloseEvent& event);

    wxImage background_;
    wxBitmap backgroundBitmap_; // converted once; the picture never changes
};
