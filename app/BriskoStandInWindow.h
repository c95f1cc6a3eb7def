#pragma once

#include <wx/frame.h>

class Games;
class GameConfig;
class ResumerInfo;

// TEMPORARY: an empty frame in place of the download controller until that lands. It has the
// controller's construction and start calls, so start-up runs to its end and shows a window.
class BriskoStandInWindow : public wxFrame
{
public:
    BriskoStandInWindow(Games* profile, GameConfig* config, ResumerInfo* resume);

    void SetUp(int languageIndex);
    void ShowWindow();

private:
    GameConfig* config_;
    int languageIndex_ = 0;
};
