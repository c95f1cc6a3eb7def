/*
 * A frame that keeps the configuration pointer. SetUp titles it from the configured window title,
 * and ShowWindow shows it and makes it the application's top window.
 */
#include "app/BriskoStandInWindow.h"

#include "config/GameConfig.h"

#include <wx/app.h>

BriskoStandInWindow::BriskoStandInWindow(Games*, GameConfig* config, ResumerInfo*)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      config_(config)
{
}

void BriskoStandInWindow::SetUp(int languageIndex)
{
    languageIndex_ = languageIndex;
    SetTitle(config_->window->title);
}

void BriskoStandInWindow::ShowWindow()
{
    Show(true);
    wxTheApp->SetTopWindow(this);
}
