#pragma once

// Process-wide start-up and clean-up of the image handlers, the internet file-system handler
// and the transfer library. One instance lives as long as the application.
class Libraries
{
public:
    Libraries();
    ~Libraries();
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;
};
