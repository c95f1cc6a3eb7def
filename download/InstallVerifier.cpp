/*
 * Checks installed items in parallel. Run sorts the item indexes by size, largest first. Spawned
 * threads and the calling thread then each take the next index from a shared atomic counter and
 * call Check, which sets one flag per item. Check compares a link's target by length and CRC-32,
 * and a regular file by size. Unless only the size is checked, it then reads the file in 1 MiB
 * blocks through a SHA-256 or CRC-32. done_ grows as bytes are read so another thread can show
 * progress. stop_ is polled between items and between blocks.
 */
#include "download/InstallVerifier.h"

#include "platform/FileDescriptor.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {
// 1 MiB read block, also how often Stop is noticed inside one file.
const size_t kBlockSize = 1 << 20;
const unsigned kLeastThreads = 2;
const char kHexDigits[] = "0123456789abcdef";
const unsigned kNibbleBits = 4;
const unsigned kNibbleMask = 0xF;

struct DigestFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

fs::path ToPath(const wxString& text)
{
    return fs::u8path(text.utf8_string());
}
} // namespace

InstallVerifier::InstallVerifier(std::vector<Item> items) : items_(std::move(items))
{
    for (const Item& item : items_)
        total_ += item.size;
}

unsigned InstallVerifier::DefaultThreads()
{
    // hardware_concurrency returns 0 when the count is unknown; the max then still gives 2.
    return std::max(kLeastThreads, std::thread::hardware_concurrency());
}

bool InstallVerifier::Run(unsigned threads, std::vector<size_t>* wrong)
{
    // The biggest first, so that no core is left with a big file at the end.
    std::vector<size_t> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equal sizes keep index order: sizes {5, 9, 5} give order {1, 0, 2}.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return items_[a].size > items_[b].size; });
    std::vector<char> bad(items_.size(), 0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic post-increment hands each position to exactly one thread; once it passes
        // order.size() every thread's loop ends.
        for (size_t i = next++; i < order.size() && !stop_; i = next++)
            bad[order[i]] = !Check(items_[order[i]]);
    };
    // threads of 0 or 1 spawns nobody and the caller does all the work; 4 spawns three beside the
    // caller.
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    // A stopped run leaves *wrong as it was.
    if (stop_)
        return false;
    wrong->clear();
    // bad is indexed by item, not by work order, so wrong comes out in ascending item index.
    for (size_t i = 0; i < bad.size(); ++i)
        if (bad[i])
            wrong->push_back(i);
    return true;
}

bool InstallVerifier::Check(const Item& item)
{
    std::error_code error;
    const fs::path path = ToPath(item.path);
    const fs::file_status status = fs::symlink_status(path, error);
    if (item.kind == Kind::Link) {
        if (!fs::is_symlink(status))
            return false;
        const std::string target = fs::read_symlink(path, error).u8string();
        // The link's recorded size counts as done whether or not the target matches.
        done_ += item.size;
        return !error && target.size() == item.size &&
               crc32(0, reinterpret_cast<const Bytef*>(target.data()), static_cast<uInt>(target.size())) ==
                   item.crc32;
    }
    // A link in place of a file is no installed file, wherever it leads.
    if (!fs::is_regular_file(status) || fs::file_size(path, error) != item.size || error)
        return false;
    if (item.kind == Kind::SizeOnly) {
        done_ += item.size;
        return true;
    }
    FileDescriptor file = FileDescriptor::OpenNoFollow(item.path.fn_str(), O_RDONLY);
    if (!file.IsOpen())
        return false;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest;
    if (item.kind == Kind::Sha256) {
        digest.reset(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
            return false;
    }
    // zlib's starting CRC value, fed block by block below.
    uLong crc = crc32(0, nullptr, 0);
    std::vector<char> buffer(kBlockSize);
    uint64_t read = 0;
    for (;;) {
        if (stop_)
            return false;
        const ssize_t got = file.Read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        read += static_cast<uint64_t>(got);
        done_ += static_cast<uint64_t>(got);
        if (digest)
            EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(got));
        else
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    }
    // A file that grew or shrank since the size check above fails here.
    if (read != item.size)
        return false;
    if (!digest)
        return static_cast<uint32_t>(crc) == item.crc32;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &length) != 1)
        return false;
    // Two lower-case digits per byte, high nibble first (0x3c gives "3c"), compared exactly with
    // the expected text.
    wxString hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHexDigits[value[i] >> kNibbleBits];
        hex += kHexDigits[value[i] & kNibbleMask];
    }
    return hex == item.sha256;
}
