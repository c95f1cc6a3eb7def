/*
 * One critical section guards the list. Entries returns a copy taken under it.
 */
#include "download/ExtractedEntries.h"

void ExtractedEntries::Add(const Entry& entry)
{
    const wxCriticalSectionLocker hold(lock_);
    entries_.push_back(entry);
}

std::vector<ExtractedEntries::Entry> ExtractedEntries::Entries() const
{
    const wxCriticalSectionLocker hold(lock_);
    return entries_;
}
