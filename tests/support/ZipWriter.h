#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// How one entry is written. The defaults give an entry made on MS-DOS/Windows (no Unix mode).
struct ZipEntryOptions
{
    uint16_t versionMadeBy = 0;      // high byte: creator system (3 = Unix)
    uint32_t externalAttributes = 0; // for Unix entries the mode sits in the upper 16 bits
    bool utf8Flag = false;           // general-purpose flag bit 11
    int level = -1;                  // zlib level; 0 stores the entry
    std::optional<uint32_t> crc;     // written instead of the real CRC (the entry is then stored)

    static ZipEntryOptions Unix(uint32_t mode);
};

// Builds zip archives with minizip, for entries that command-line tools refuse to make
// (escaping names, wrong CRCs, chosen creator systems, huge entries).
class ZipWriter
{
  public:
    // Creates the archive's folder when it is missing.
    explicit ZipWriter(const std::string& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void Add(const std::string& name, const std::string& content, const ZipEntryOptions& options = {});
    // Writes `size` bytes produced by fill(offset, buffer, length) in chunks, with zip64 headers.
    void AddStream(const std::string& name, uint64_t size,
                   const std::function<void(uint64_t, char*, size_t)>& fill,
                   const ZipEntryOptions& options = {});
    void Close();

  private:
    void* zip_;
};

} // namespace testsupport
