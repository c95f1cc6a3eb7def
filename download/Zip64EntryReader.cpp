/*
 * Reads one entry of a zip archive whose sizes or header offset exceed 32 bits, leaving minizip
 * only to walk the directory. Resolve scans the entry's central extra field for the zip64 record
 * and returns its 64-bit sizes and, when present, the local header offset. The constructor then
 * opens the archive file itself and finds where the data starts, from the local header at that
 * offset or from minizip in raw mode. Read hands out stored or inflated bytes block by block,
 * keeping a running CRC and the count still due, which Verified checks once Read has returned 0.
 */
#include "download/Zip64EntryReader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

const uint64_t kMax32 = 0xFFFFFFFFu;
const uint16_t kZip64ExtraId = 0x0001;
const size_t kExtraHeaderSize = 4;
const size_t kZip64FieldSize = 8;
const size_t kLocalHeaderSize = 30;
const uint32_t kLocalHeaderSignature = 0x04034b50;
const size_t kLocalNameLengthAt = 26;
const size_t kLocalExtraLengthAt = 28;
const uLong kEncryptedFlag = 1;
const uLong kStoredMethod = 0;
const size_t kInputSize = 8192;

// Decodes `count` bytes as a little-endian integer, last byte first: bytes 0x34 0x12 with count 2
// give 0x1234.
uint64_t Little(const unsigned char* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// Fills the whole buffer from an absolute offset, looping over short reads and retrying after a
// signal. An error, or the end of the file before `size` bytes, gives false. pread leaves the file
// position alone, so no read depends on an earlier one.
bool ReadAt(int fd, unsigned char* buffer, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

} // namespace

// inflateEnd runs only if inflateInit2 succeeded, which `ready` records.
struct Zip64EntryReader::Inflater
{
    z_stream stream{};
    bool ready = false;
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

std::optional<Zip64EntryReader::Fields> Zip64EntryReader::Resolve(const unz_file_info64& info,
                                                                  const char* extra, size_t extraSize)
{
    // A value above 32 bits means the library did resolve the record itself.
    if (info.uncompressed_size > kMax32 || info.compressed_size > kMax32)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra);
    // Each record is a 2-byte id, a 2-byte length, then that many bytes. A record running past the
    // field's end ends the search with nothing.
    for (size_t at = 0; at + kExtraHeaderSize <= extraSize;) {
        const uint64_t id = Little(bytes + at, 2);
        const size_t length = static_cast<size_t>(Little(bytes + at + 2, 2));
        const size_t data = at + kExtraHeaderSize;
        if (data + length > extraSize)
            return std::nullopt;
        if (id == kZip64ExtraId) {
            // Only the fields that overflowed their 32-bit slot are stored, in this order.
            Fields fields{info.uncompressed_size, info.compressed_size, std::nullopt};
            size_t field = data;
            const size_t end = data + length;
            // A 32-bit slot holding all ones marks a value moved into the record. With the
            // uncompressed size all ones and the compressed size 100, only the first 8 bytes are
            // read, as the uncompressed size.
            if (info.uncompressed_size == kMax32) {
                if (field + kZip64FieldSize > end)
                    return std::nullopt;
                fields.uncompressedSize = Little(bytes + field, kZip64FieldSize);
                field += kZip64FieldSize;
            }
            if (info.compressed_size == kMax32) {
                if (field + kZip64FieldSize > end)
                    return std::nullopt;
                fields.compressedSize = Little(bytes + field, kZip64FieldSize);
                field += kZip64FieldSize;
            }
            if (field + kZip64FieldSize <= end)
                fields.localHeaderOffset = Little(bytes + field, kZip64FieldSize);
            // A record that changes nothing leaves the entry to minizip's own reading.
            if (fields.uncompressedSize == info.uncompressed_size &&
                fields.compressedSize == info.compressed_size && !fields.localHeaderOffset)
                return std::nullopt;
            return fields;
        }
        at = data + length;
    }
    return std::nullopt;
}

Zip64EntryReader::Zip64EntryReader(const wxString& archive, unzFile zip, const unz_file_info64& info,
                                   const Fields& fields)
    : info_(info), fields_(fields), remainingIn_(fields.compressedSize),
      remainingOut_(fields.uncompressedSize)
{
    open_ = Open(archive, zip);
}

Zip64EntryReader::~Zip64EntryReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Zip64EntryReader::Open(const wxString& archive, unzFile zip)
{
    // Encrypted entries, and methods other than stored and deflate, are refused. The reader then
    // stays closed, and Read gives UNZ_PARAMERROR.
    if ((info_.flag & kEncryptedFlag) || (info_.compression_method != kStoredMethod &&
                                          info_.compression_method != static_cast<uLong>(Z_DEFLATED)))
        return false;
    fd_ = ::open(archive.fn_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    // Data begins after the 30-byte local header, its name and its own extra field. Their lengths
    // come from the local header itself, since they may differ from the central directory's.
    if (fields_.localHeaderOffset) {
        unsigned char header[kLocalHeaderSize];
        if (!ReadAt(fd_, header, sizeof(header), *fields_.localHeaderOffset) ||
            Little(header, 4) != kLocalHeaderSignature)
            return false;
        position_ = *fields_.localHeaderOffset + kLocalHeaderSize + Little(header + kLocalNameLengthAt, 2) +
                    Little(header + kLocalExtraLengthAt, 2);
    } else {
        // Raw mode only locates the data; minizip neither inflates nor checks anything here.
        if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK)
            return false;
        position_ = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
    }
    crc_ = crc32(0L, Z_NULL, 0);
    if (info_.compression_method == kStoredMethod)
        return true;
    inflater_ = std::make_unique<Inflater>();
    // Negative window bits select raw deflate with no zlib header, as zip stores it.
    if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK)
        return false;
    inflater_->ready = true;
    input_.resize(kInputSize);
    return true;
}

int Zip64EntryReader::Read(char* buffer, unsigned size)
{
    if (!open_)
        return UNZ_PARAMERROR;
    if (ended_ || remainingOut_ == 0 || size == 0)
        return 0;
    return inflater_ ? ReadDeflated(buffer, size) : ReadStored(buffer, size);
}

int Zip64EntryReader::ReadStored(char* buffer, unsigned size)
{
    // Stored bytes are copied as they are. The copy stops at the smaller of the bytes due out and
    // the bytes left in, so a compressed size shorter than the declared size ends the entry early
    // and Verified fails.
    const unsigned wanted =
        static_cast<unsigned>(std::min<uint64_t>(size, std::min(remainingOut_, remainingIn_)));
    if (wanted == 0) {
        ended_ = true;
        return 0;
    }
    if (!ReadAt(fd_, reinterpret_cast<unsigned char*>(buffer), wanted, position_))
        return UNZ_ERRNO;
    position_ += wanted;
    remainingIn_ -= wanted;
    Account(buffer, wanted);
    return static_cast<int>(wanted);
}

int Zip64EntryReader::ReadDeflated(char* buffer, unsigned size)
{
    z_stream& stream = inflater_->stream;
    // Asking for no more than the declared size still due keeps inflate from producing bytes
    // beyond the entry.
    const unsigned wanted = static_cast<unsigned>(std::min<uint64_t>(size, remainingOut_));
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = wanted;
    for (;;) {
        // The input block is refilled only once zlib has used up the last one, taking up to 8 KiB
        // and never more than the entry's remaining compressed bytes.
        if (stream.avail_in == 0 && remainingIn_ > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(input_.size(), remainingIn_));
            if (!ReadAt(fd_, input_.data(), chunk, position_))
                return UNZ_ERRNO;
            position_ += chunk;
            remainingIn_ -= chunk;
            stream.next_in = input_.data();
            stream.avail_in = static_cast<uInt>(chunk);
        }
        // Z_BUF_ERROR only means no progress with the current buffers, so the loop goes on. Other
        // negative codes are returned as they are, and positive ones such as a dictionary request
        // become Z_DATA_ERROR.
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        const unsigned produced = wanted - stream.avail_out;
        if (result == Z_STREAM_END)
            ended_ = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            return result < 0 ? result : Z_DATA_ERROR;
        // Returns as soon as any bytes came out, or at the stream's end even with none, so a call
        // may give fewer bytes than asked for.
        if (produced > 0 || ended_) {
            Account(buffer, produced);
            return static_cast<int>(produced);
        }
        // No progress and nothing left to feed: the compressed data ends too early.
        if (stream.avail_in == 0 && remainingIn_ == 0)
            return Z_DATA_ERROR;
    }
}

void Zip64EntryReader::Account(const char* data, unsigned produced)
{
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), produced);
    remainingOut_ -= produced;
}

bool Zip64EntryReader::Verified() const
{
    // An entry that ended early leaves remainingOut_ above zero, so it fails here even when its
    // CRC matches.
    return open_ && remainingOut_ == 0 && crc_ == info_.crc;
}
