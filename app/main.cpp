#include "app/Brisko.h"

wxIMPLEMENT_APP_NO_MAIN(Brisko);

namespace {
// What the toolkit returns when its start-up or the application's failed.
const int kToolkitStartFailed = -1;
} // namespace

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    const int status = wxEntry(argc, argv);
    return status == kToolkitStartFailed ? Brisko::kFailureExitStatus : status;
}
