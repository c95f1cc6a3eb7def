#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Checks installed files against what they should be: the size first, then the SHA-256 digest
// or the CRC-32 of the archive's directory (a link: its target). Files are spread over several
// threads, the biggest first, so that a large install keeps every core busy.
class InstallVerifier
{
  public:
    enum class Kind { SizeOnly, Sha256, Crc32, Link };
    struct Item
    {
        wxString path;
        uint64_t size = 0;
        Kind kind = Kind::SizeOnly;
        wxString sha256; // lower-case hex
        uint32_t crc32 = 0;
    };

    explicit InstallVerifier(std::vector<Item> items);

    // The indexes of the items that are wrong or missing, in order; false when Stop ended the
    // check first. Blocks; Stop, BytesDone and TotalBytes may be called from other threads.
    bool Run(unsigned threads, std::vector<size_t>* wrong);
    void Stop() { stop_ = true; }
    uint64_t BytesDone() const { return done_; }
    uint64_t TotalBytes() const { return total_; }

    // One thread per core, at least two.
    static unsigned DefaultThreads();

  private:
    bool Check(const Item& item);

    std::vector<Item> items_;
    uint64_t total_ = 0;
    std::atomic<uint64_t> done_{0};
    std::atomic<bool> stop_{false};
};
