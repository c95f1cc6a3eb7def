#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <vector>

// The files and links an extraction job wrote, as the archives' central directories describe
// them. The worker adds while it runs; the window reads once the job has completed.
class ExtractedEntries
{
  public:
    struct Entry
    {
        wxString archive; // the job's archive (the first part of a split one)
        wxString path;    // full path of what was written
        uint64_t size = 0;
        uint32_t crc32 = 0;
        bool link = false;
    };

    void Add(const Entry& entry);
    std::vector<Entry> Entries() const;

  private:
    mutable wxCriticalSection lock_;
    std::vector<Entry> entries_;
};
