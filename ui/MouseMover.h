#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxWindow;

// Moves a target window while the left button is dragged over a watched window.
class MouseMover
{
  public:
    virtual ~MouseMover() = default;

    // Binds the mouse handlers on the watched window; the bindings live as long as it does.
    void Attach(wxWindow* watched, wxWindow* target);

  private:
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    wxPoint ScreenPosition(const wxMouseEvent& event) const;

    wxWindow* watched_ = nullptr;
    wxWindow* target_ = nullptr;
    wxPoint grabOffset_{0, 0};
};
