#pragma once

#include <wx/string.h>

class wxEvtHandler;

// What the window's buttons ask of the download controller, and where its texts are substituted.
// The controller implements this; the window builder binds the clicks to it.
class DownloadWindowActions
{
  public:
    virtual ~DownloadWindowActions() = default;

    // The handler the buttons queue their clicks to (the controller's own).
    virtual wxEvtHandler* GetEventSink() = 0;
    // "${name}" references replaced with the controller's language texts.
    virtual wxString Substitute(const wxString& text) const = 0;

    virtual void Minimise() = 0;
    virtual void Stop(bool forced) = 0;
    virtual void StartDownload() = 0;
    virtual void ResumeJob() = 0;
    virtual void PauseJob() = 0;
    virtual void ChooseFolder() = 0;
    virtual bool CheckFolder(bool create) = 0;
};
