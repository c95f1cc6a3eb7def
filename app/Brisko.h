#pragma once

#include <wx/app.h>

// The application object: owns the long-lived services and runs start-up.
class Brisko : public wxApp
{
public:
    bool OnInit() override;
};

wxDECLARE_APP(Brisko);
