#pragma once

#include <minizip/unzip.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Reads the data of a zip64 entry straight from the archive file.
// The minizip 1.1 that the system ships compares the 32-bit fields of the central directory with
// (unsigned long)-1, which on 64-bit Linux is never 0xFFFFFFFF, so it ignores the zip64 sizes and
// offsets: entries over 4 GiB end early with a CRC error and entries that start beyond 4 GiB
// cannot be opened. minizip still walks the directory; this reader takes over the data.
class Zip64EntryReader
{
  public:
    struct Fields
    {
        uint64_t uncompressedSize = 0;
        uint64_t compressedSize = 0;
        std::optional<uint64_t> localHeaderOffset; // present when the 32-bit field could not hold it
    };

    // The zip64 values of an entry whose record minizip left unresolved, read from the entry's
    // central extra field; nothing when minizip's own values are complete.
    static std::optional<Fields> Resolve(const unz_file_info64& info, const char* extra, size_t extraSize);

    // `zip` must stand on the entry; it is used only to locate data whose header offset fits
    // in 32 bits.
    Zip64EntryReader(const wxString& archive, unzFile zip, const unz_file_info64& info, const Fields& fields);
    ~Zip64EntryReader();
    Zip64EntryReader(const Zip64EntryReader&) = delete;
    Zip64EntryReader& operator=(const Zip64EntryReader&) = delete;

    bool IsOpen() const { return open_; }
    // As unzReadCurrentFile: bytes produced, 0 at the end of the entry, a negative code on damage.
    int Read(char* buffer, unsigned size);
    // After Read returned 0: the data had the declared size and CRC.
    bool Verified() const;

  private:
    bool Open(const wxString& archive, unzFile zip);
    int ReadStored(char* buffer, unsigned size);
    int ReadDeflated(char* buffer, unsigned size);
    void Account(const char* data, unsigned produced);

    struct Inflater;

    const unz_file_info64 info_;
    const Fields fields_;
    int fd_ = -1;
    bool open_ = false;
    bool ended_ = false;
    uint64_t position_ = 0;
    uint64_t remainingIn_ = 0;
    uint64_t remainingOut_ = 0;
    unsigned long crc_ = 0;
    std::unique_ptr<Inflater> inflater_;
    std::vector<unsigned char> input_;
};
