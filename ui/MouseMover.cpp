/*
 * Drags a target window with the mouse. A press on the watched window captures the mouse and
 * records where the cursor grabbed the target. Motion with the button down moves the target by
 * that offset. Release drops the capture.
 */
#include "ui/MouseMover.h"

#include <wx/window.h>

void MouseMover::Attach(wxWindow* watched, wxWindow* target)
{
    watched_ = watched;
    target_ = target;
    watched_->Bind(wxEVT_LEFT_DOWN, &MouseMover::OnLeftDown, this);
    watched_->Bind(wxEVT_LEFT_UP, &MouseMover::OnLeftUp, this);
    watched_->Bind(wxEVT_MOTION, &MouseMover::OnMotion, this);
    watched_->Bind(wxEVT_MOUSE_CAPTURE_LOST, &MouseMover::OnCaptureLost, this);
}

wxPoint MouseMover::ScreenPosition(const wxMouseEvent& event) const
{
    return watched_->ClientToScreen(event.GetPosition());
}

void MouseMover::OnLeftDown(wxMouseEvent& event)
{
    // The capture keeps the drag going when the cursor outruns the window.
    if (!watched_->HasCapture())
        watched_->CaptureMouse();
    // Cursor at screen (300,200) over a target at (250,180) gives an offset of (50,20), so moving
    // to (310,205) puts the target at (260,185).
    grabOffset_ = ScreenPosition(event) - target_->GetPosition();
}

void MouseMover::OnLeftUp(wxMouseEvent&)
{
    if (watched_->HasCapture())
        watched_->ReleaseMouse();
}

void MouseMover::OnMotion(wxMouseEvent& event)
{
    if (watched_->HasCapture() && event.Dragging() && event.LeftIsDown())
        target_->Move(ScreenPosition(event) - grabOffset_);
}

// Handled because the toolkit expects every capturing window to take this event; HasCapture then
// turns false and the drag stops.
void MouseMover::OnCaptureLost(wxMouseCaptureLostEvent&) {}
