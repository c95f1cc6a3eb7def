#pragma once

// Empty types thrown by value to leave a loop quietly; they carry no text on purpose.

// A worker saw a stop request.
class stop_error
{
};

// A download worker gave up on a file after its retries.
class unexpected_error
{
};

// A download worker could not write because the disk (or the user's quota) is full.
class disk_full_error
{
};

// Start-up ends without a further message.
class app_close_error
{
};
