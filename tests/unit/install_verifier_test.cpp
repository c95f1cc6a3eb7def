// Verifying installed files: every kind of damage is found, by size first and then by digest,
// CRC-32 or link target, and nothing sound is reported.
#include "download/InstallVerifier.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Creates a symbolic link named link-probe to a relative target that does not have to exist.
// Success only shows that this system allows links. The probe is not an item, so the verifier
// never sees it.
bool CanMakeLinks(const TempDir& dir)
{
    std::error_code error;
    std::filesystem::create_symlink("target", dir.File("link-probe"), error);
    return !error;
}

// Computes the zlib CRC-32 of the whole string, seeded with 0. The length is cast to uInt, which
// is enough for the 3 MiB inputs used here.
uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST(InstallVerifier, FindsEveryDamagedMissingOrReplacedFileAndPassesTheSoundOnes)
{
    TempDir dir;
    // Wine's runtime cannot make links; on Windows the account needs the right, or Developer Mode.
    const bool links = CanMakeLinks(dir);
    if (!links)
        std::cout << "this system cannot make symbolic links: the link cases are left out of this run\n";
    // 3 << 20 is 3,145,728 bytes. Flipping one bit in the middle keeps that size, so only a digest
    // or a CRC can tell the copy from the original.
    const std::string content = testsupport::TestServer::GenerateContent(3 << 20, 9);
    std::string flipped = content;
    flipped[content.size() / 2] ^= 1;
    using Kind = InstallVerifier::Kind;
    struct Case
    {
        const char* name;
        Kind kind;
        const std::string* onDisk; // null: missing, or a link for the link cases
        bool sound;
        bool needsLinks;
    };
    const std::string linkTarget = "data/real.dat";
    // Each item's expected verdict depends on its position in this list. short.dat is written one
    // byte short further down, and missing.dat is never written. sized.bin holds damaged bytes but
    // passes, because only its length is checked. link to file.dat and file for link are each the
    // wrong kind of entry for their Kind, so both must fail.
    const Case allCases[] = {
        {"sound.pak", Kind::Sha256, &content, true, false},
        {"flipped.pak", Kind::Sha256, &flipped, false, false},
        {"sound.dat", Kind::Crc32, &content, true, false},
        {"flipped.dat", Kind::Crc32, &flipped, false, false},
        {"short.dat", Kind::Crc32, nullptr, false, false},
        {"missing.dat", Kind::Crc32, nullptr, false, false},
        {"sized.bin", Kind::SizeOnly, &flipped, true, false},
        {"link to file.dat", Kind::Crc32, nullptr, false, true},
        {"sound link", Kind::Link, nullptr, true, true},
        {"retargeted link", Kind::Link, nullptr, false, true},
        {"file for link", Kind::Link, &linkTarget, false, true},
    };
    // The filter keeps the order of allCases, so the expected indices below are positions in
    // cases, not in allCases.
    std::vector<Case> cases;
    for (const Case& c : allCases)
        if (links || !c.needsLinks)
            cases.push_back(c);
    std::vector<InstallVerifier::Item> items;
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        if (c.onDisk)
            WriteFile(path, *c.onDisk);
        InstallVerifier::Item item;
        item.path = wxString::FromUTF8(path);
        item.kind = c.kind;
        // For link items, the size and CRC describe the target text data/real.dat, which is 13
        // bytes. Every item gets the content's SHA-256, whatever its kind.
        item.size = c.kind == Kind::Link ? linkTarget.size() : content.size();
        item.crc32 = c.kind == Kind::Link ? Crc(linkTarget) : Crc(content);
        item.sha256 = wxString::FromUTF8(testsupport::Sha256Hex(content));
        items.push_back(item);
    }
    // This overwrites nothing from the loop, because short.dat had no onDisk. The file ends up at
    // 3,145,727 bytes against the recorded 3,145,728, so the size check catches it.
    WriteFile(dir.File("short.dat"), content.substr(0, content.size() - 1));
    WriteFile(dir.File("real.dat"), content);
    if (links) {
        // sound link points at data/real.dat, which does not exist under dir. It is still expected
        // to pass, so the link's target is compared as text and not followed.
        fs::create_symlink(dir.File("real.dat"), dir.File("link to file.dat"));
        fs::create_symlink(linkTarget, dir.File("sound link"));
        fs::create_symlink("data/other.dat", dir.File("retargeted link"));
    }

    // A fresh verifier runs the same items with 1, 2 and 4 threads. The wrong indices must come
    // back in ascending order whatever the thread count, because they are compared with an ordered
    // vector.
    for (const unsigned threads : {1u, 2u, 4u}) {
        InstallVerifier verifier(items);
        std::vector<size_t> wrong;
        ASSERT_TRUE(verifier.Run(threads, &wrong));
        std::vector<size_t> expected;
        for (size_t i = 0; i < cases.size(); ++i)
            if (!cases[i].sound)
                expected.push_back(i);
        EXPECT_EQ(wrong, expected) << threads << " threads";
        EXPECT_LE(verifier.BytesDone(), verifier.TotalBytes());
    }
}

TEST(InstallVerifier, AStopEndsTheCheckWithoutAVerdict)
{
    TempDir dir;
    WriteFile(dir.File("a.dat"), "abc");
    // The brace order here is path, size, kind, sha256, crc32.
    InstallVerifier verifier(
        {{wxString::FromUTF8(dir.File("a.dat")), 3, InstallVerifier::Kind::Crc32, "", Crc("abc")}});
    // Calling Stop before Run makes Run return false. The sentinel 42 shows that the result vector
    // is then left untouched.
    verifier.Stop();
    std::vector<size_t> wrong = {42};
    EXPECT_FALSE(verifier.Run(2, &wrong));
    EXPECT_EQ(wrong, std::vector<size_t>{42});
}

} // namespace
