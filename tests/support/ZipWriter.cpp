/*
 * Writes zip archives through a minizip handle kept as an opaque pointer, one entry at a time:
 * each entry is opened with its creator system, attributes, UTF-8 flag and compression, filled,
 * then closed before the next. Add writes a whole string, and can force a chosen CRC. AddStream
 * pulls bytes from a callback in 1 MiB chunks with zip64 headers. Close, or else the destructor,
 * finishes the archive.
 */
#include "tests/support/ZipWriter.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {
const uLong kUtf8Flag = 1u << 11;
const unsigned kModeShift = 16;
// Unix (3) goes in the high byte and 30 in the low byte, so the value is 3*256+30 = 798.
const uint16_t kUnixVersionMadeBy = (3u << 8) | 30u;
const size_t kStreamChunk = 1 << 20;

int Method(const ZipEntryOptions& options)
{
    // A forced CRC needs a stored entry, because raw mode writes the given bytes as they are.
    return options.level == 0 || options.crc ? 0 : Z_DEFLATED;
}

void OpenEntry(zipFile zip, const std::string& name, const ZipEntryOptions& options, bool raw, bool zip64)
{
    zip_fileinfo info{};
    info.external_fa = options.externalAttributes;
    // -MAX_WBITS asks for headerless deflate data, which is what zip entries hold. With raw set,
    // minizip neither compresses nor computes a CRC itself.
    const int result =
        zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Method(options),
                                options.level < 0 ? Z_DEFAULT_COMPRESSION : options.level, raw ? 1 : 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                options.versionMadeBy, options.utf8Flag ? kUtf8Flag : 0, zip64 ? 1 : 0);
    if (result != ZIP_OK)
        throw std::runtime_error("cannot add zip entry " + name);
}
} // namespace

ZipEntryOptions ZipEntryOptions::Unix(uint32_t mode)
{
    ZipEntryOptions options;
    options.versionMadeBy = kUnixVersionMadeBy;
    // The mode goes in the upper half: 0755 (0x1ED) becomes 0x01ED0000.
    options.externalAttributes = mode << kModeShift;
    return options;
}

namespace {
const std::string& WithFolder(const std::string& path)
{
    // Returns the same path so the folder exists before zipOpen64 runs in the member initializer.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}
} // namespace

ZipWriter::ZipWriter(const std::string& path)
    : zip_(zipOpen64(WithFolder(path).c_str(), APPEND_STATUS_CREATE))
{
    if (!zip_)
        throw std::runtime_error("cannot create zip " + path);
}

ZipWriter::~ZipWriter()
{
    if (zip_)
        zipClose(static_cast<zipFile>(zip_), nullptr);
}

void ZipWriter::Add(const std::string& name, const std::string& content, const ZipEntryOptions& options)
{
    zipFile zip = static_cast<zipFile>(zip_);
    const bool raw = options.crc.has_value();
    OpenEntry(zip, name, options, raw, false);
    if (!content.empty() &&
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) != ZIP_OK)
        throw std::runtime_error("cannot write zip entry " + name);
    const int closed =
        raw ? zipCloseFileInZipRaw64(zip, content.size(), *options.crc) : zipCloseFileInZip(zip);
    if (closed != ZIP_OK)
        throw std::runtime_error("cannot close zip entry " + name);
}

void ZipWriter::AddStream(const std::string& name, uint64_t size,
                          const std::function<void(uint64_t, char*, size_t)>& fill,
                          const ZipEntryOptions& options)
{
    zipFile zip = static_cast<zipFile>(zip_);
    OpenEntry(zip, name, options, false, true);
    std::vector<char> chunk(kStreamChunk);
    for (uint64_t offset = 0; offset < size;) {
        // The last chunk is cut short: 1.5 MiB is written as 1 MiB, then 0.5 MiB.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - offset));
        fill(offset, chunk.data(), length);
        if (zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(length)) != ZIP_OK)
            throw std::runtime_error("cannot write zip entry " + name);
        offset += length;
    }
    if (zipCloseFileInZip(zip) != ZIP_OK)
        throw std::runtime_error("cannot close zip entry " + name);
}

void ZipWriter::Close()
{
    if (!zip_)
        return;
    const int result = zipClose(static_cast<zipFile>(zip_), nullptr);
    // The handle is cleared before any throw, so the destructor never closes the archive a second
    // time.
    zip_ = nullptr;
    if (result != ZIP_OK)
        throw std::runtime_error("cannot finish zip");
}

} // namespace testsupport
