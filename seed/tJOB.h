#pragma once

#include <wx/string.h>

#include <cstdint>

// One job of the seed post thread.
struct tJOB
{
    // Report numbers double as the reports' "function_type"; any value not listed ends the thread.
    enum tCOMMANDS : int32_t {
        CMD_REGISTER = 1001,
        CMD_DOWNLOAD_START = 2001,
        CMD_DOWNLOAD_COMPLETE = 2002,
        CMD_DOWNLOAD_END = 2202,
        CMD_DOWNLOAD_ERROR = 2203,
        CMD_STOP = 5999,
    };

    tCOMMANDS command = CMD_STOP;
    wxString text;
};
