// Test entry point: initialises the toolkit (with GTK when a display exists) and runs the tests.
#include "tests/support/ChildEntry.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {
void SetHasDisplay(bool value);
}

namespace {
class TestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    const bool gui = display && *display;
    if (gui)
        wxApp::SetInstance(new TestApp);
    wxDISABLE_ASSERTS_IN_RELEASE_BUILD();
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "cannot initialise the toolkit (DISPLAY=%s)\n", gui ? display : "");
        return 1;
    }
    testsupport::SetHasDisplay(gui);
    // Message boxes from the toolkit's log would block a headless run.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int result = testsupport::ChildEntry::RunRequested();
    if (result == testsupport::ChildEntry::kNotAChild)
        result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
