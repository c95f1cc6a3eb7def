/*
 * Tests ImportCollectorKey and CCryptoAPIHelper against RSA keys made with OpenSSL, using a
 * PUBLICKEYBLOB that the test builds itself from the key's modulus and exponent. The import path
 * under test is Base64 text, then a decoded blob, then a checked import into a context acquired on
 * a named container, then a usable EVP_PKEY returned by ExchangeKey. Failures must return 0, leave
 * the caller's output vector untouched, hold no key, and log exactly one error line or set a named
 * LastError. The later tests check blob validation field by field, the Release rules, and how
 * container rows are chosen, created and deleted.
 */
#include "seed/CCryptoAPIHelper.h"
#include "seed/ImportCollectorKey.h"

#include "app/DeploymentSettings.h"
#include "seed/Base64.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// With these options a missing container is created on acquisition and is deleted again when the
// helper is destroyed, as the container-life test checks.
const uint32_t kWindowOptions =
    CCryptoAPIHelper::OPTION_CREATE_CONTAINER | CCryptoAPIHelper::OPTION_DELETE_CONTAINER;
// The header is 20 bytes, and a 1024-bit modulus adds 128 more, giving 20 + 128 = 148.
const size_t kBlobLength = 148;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The caller owns the result. EVP_RSA_gen uses OpenSSL's default public exponent.
KeyPtr GenerateKey(unsigned bits)
{
    return KeyPtr(EVP_RSA_gen(bits), EVP_PKEY_free);
}

// Writes the lowest byte first. For example, 0xA400 becomes the bytes 00 A4 00 00.
void PutLittle32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The PUBLICKEYBLOB of a key pair's public half, written independently of the importer.
std::vector<uint8_t> PublicKeyBlob(EVP_PKEY* key)
{
    // EVP_PKEY_get_bn_param allocates new BIGNUMs that the caller must free, so they are handed
    // straight to BnPtr.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    BnPtr modulus(n, BN_free);
    BnPtr exponent(e, BN_free);
    // The bit count of the modulus sets both the declared bit length and the modulus size. A
    // 1024-bit key gives 1024 and 128 bytes.
    const int bits = BN_num_bits(modulus.get());
    // The layout at offsets 0, 1, 4, 8, 12, 16 and 20 is blob type, version, algorithm id, magic,
    // bit length, exponent and modulus. BlobIsCheckedBeforeItBecomesAKey patches exactly these
    // offsets.
    std::vector<uint8_t> blob = {0x06, 0x02, 0x00, 0x00};
    PutLittle32(blob, 0xA400);
    blob.insert(blob.end(), {'R', 'S', 'A', '1'});
    PutLittle32(blob, static_cast<uint32_t>(bits));
    // The exponent is stored as one 32-bit word, so only exponents that fit in a machine word,
    // such as 65537, come out correctly.
    PutLittle32(blob, static_cast<uint32_t>(BN_get_word(exponent.get())));
    std::vector<uint8_t> le(static_cast<size_t>(bits / 8));
    // Pads to exactly bits/8 bytes, least significant byte first, so the blob's last byte is the
    // modulus's top byte.
    BN_bn2lebinpad(modulus.get(), le.data(), static_cast<int>(le.size()));
    blob.insert(blob.end(), le.begin(), le.end());
    return blob;
}

std::string Text(const std::vector<uint8_t>& blob)
{
    // Base64Encode takes the raw bytes in a std::string. 148 bytes form 50 groups of 4 characters,
    // so the text is 200 characters ending in "==".
    return Base64Encode(std::string(blob.begin(), blob.end()));
}

// Encrypts with the imported key and decrypts with the private half.
bool EncryptsForPrivateKey(EVP_PKEY* publicKey, EVP_PKEY* privateKey)
{
    const std::string secret = "seed";
    ContextPtr enc(EVP_PKEY_CTX_new(publicKey, nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    // The first EVP_PKEY_encrypt call, with a null output buffer, only reports the largest
    // ciphertext size, which sizes the buffer for the real call.
    if (EVP_PKEY_encrypt_init(enc.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_encrypt(enc.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(secret.data()),
                         secret.size()) <= 0)
        return false;
    std::vector<unsigned char> cipher(length);
    if (EVP_PKEY_encrypt(enc.get(), cipher.data(), &length,
                         reinterpret_cast<const unsigned char*>(secret.data()), secret.size()) <= 0)
        return false;
    ContextPtr dec(EVP_PKEY_CTX_new(privateKey, nullptr), EVP_PKEY_CTX_free);
    size_t plainLength = 0;
    if (EVP_PKEY_decrypt_init(dec.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_decrypt(dec.get(), nullptr, &plainLength, cipher.data(), length) <= 0)
        return false;
    std::vector<unsigned char> plain(plainLength);
    if (EVP_PKEY_decrypt(dec.get(), plain.data(), &plainLength, cipher.data(), length) <= 0)
        return false;
    // The second decrypt call can shrink plainLength below the buffer size, so only that many
    // bytes are compared with the secret.
    return std::string(plain.begin(), plain.begin() + static_cast<long>(plainLength)) == secret;
}

class CollectorKey : public ::testing::Test
{
  protected:
    // The key pair is generated once for the whole suite and shared by every test. It is released
    // from its unique_ptr into a raw static pointer and freed in TearDownTestSuite.
    static void SetUpTestSuite() { pair_ = GenerateKey(1024).release(); }
    static void TearDownTestSuite() { EVP_PKEY_free(pair_); }
    static EVP_PKEY* pair_;
    // Each test gets a fresh capture, so log lines from one test never reach the assertions of
    // another.
    testsupport::LogCapture log_;
};
EVP_PKEY* CollectorKey::pair_ = nullptr;

TEST_F(CollectorKey, ImportsGeneratedKeyAsUsablePublicKey)
{
    ASSERT_NE(pair_, nullptr);
    const std::vector<uint8_t> expected = PublicKeyBlob(pair_);
    ASSERT_EQ(expected.size(), kBlobLength);
    const std::string text = Text(expected);
    ASSERT_EQ(text.size(), 200u);

    CCryptoAPIHelper helper(kWindowOptions);
    std::vector<uint8_t> blob;
    // The return value is the length of the decoded blob, and blob receives those bytes.
    EXPECT_EQ(ImportCollectorKey(helper, text, blob), kBlobLength);
    EXPECT_EQ(blob, expected);
    ASSERT_NE(helper.ExchangeKey(), nullptr);
    // EVP_PKEY_eq returns 1 only when the public components match.
    EXPECT_EQ(EVP_PKEY_eq(helper.ExchangeKey(), pair_), 1);
    // The OAEP round trip shows the imported key works for encryption, not just that it compares
    // equal.
    EXPECT_TRUE(EncryptsForPrivateKey(helper.ExchangeKey(), pair_));
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CollectorKey, PlaceholderDeploymentKeyImports)
{
    // The configured deployment key must be 200 characters and import as a 1024-bit key with
    // exponent 65537.
    const std::string text = DeploymentSettings::CollectorKey();
    ASSERT_EQ(text.size(), 200u);
    CCryptoAPIHelper helper(kWindowOptions);
    std::vector<uint8_t> blob;
    ASSERT_EQ(ImportCollectorKey(helper, text, blob), kBlobLength);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(helper.ExchangeKey(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    BnPtr exponent(e, BN_free);
    EXPECT_EQ(BN_get_word(exponent.get()), 65537u);
    EXPECT_EQ(EVP_PKEY_get_bits(helper.ExchangeKey()), 1024);
}

TEST_F(CollectorKey, KeyTextWithLineBreaksImports)
{
    std::string text = Text(PublicKeyBlob(pair_));
    // After the first insert, the original character 128 sits at 130, so both breaks fall inside
    // the Base64 text. The import must skip CR, LF and spaces there.
    text.insert(64, "\r\n");
    text.insert(130, "\n ");
    CCryptoAPIHelper helper(kWindowOptions);
    std::vector<uint8_t> blob;
    EXPECT_EQ(ImportCollectorKey(helper, text, blob), kBlobLength);
}

struct KeyTextCase
{
    const char* name;
    std::string text;
    const char* log;
};

TEST_F(CollectorKey, BadKeyTextLogsAndReturnsZero)
{
    std::string truncated = Text(PublicKeyBlob(pair_));
    // Dropping the last 4-character group leaves valid Base64 that decodes to 147 bytes. Decoding
    // succeeds, but the blob import fails.
    truncated.resize(196);
    // Malformed Base64 fails at the decoding step ("calculate"). Text that decodes but is not a
    // valid blob fails at the import step. A valid 4-character group such as "QUJD" yields only 3
    // bytes.
    const KeyTextCase cases[] = {
        {"empty setting", "", "[E] Fail to calculate public key"},
        {"not Base64", "this is not a key!", "[E] Fail to calculate public key"},
        {"padding inside", "QQ==QUJD", "[E] Fail to calculate public key"},
        {"length not a multiple of four", "QUJDR", "[E] Fail to calculate public key"},
        {"decodes but is no key blob", "QUJD", "[E] Fail to import public key"},
        {"key blob cut short", truncated, "[E] Fail to import public key"},
    };
    for (const KeyTextCase& c : cases) {
        log_.Clear();
        CCryptoAPIHelper helper(kWindowOptions);
        // The vector is prefilled so the test can prove a failed import leaves the caller's vector
        // unchanged.
        std::vector<uint8_t> blob = {1, 2, 3};
        EXPECT_EQ(ImportCollectorKey(helper, c.text, blob), 0u) << c.name;
        EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3})) << c.name;
        EXPECT_EQ(helper.ExchangeKey(), nullptr) << c.name;
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{c.log}) << c.name;
    }
}

TEST_F(CollectorKey, MissingContainerWithoutCreateOptionFailsAcquisition)
{
    // Without the create option the new container cannot be opened. Acquisition fails with
    // NTE_BAD_KEYSET, and no context is kept.
    CCryptoAPIHelper helper(0);
    std::vector<uint8_t> blob;
    EXPECT_EQ(ImportCollectorKey(helper, Text(PublicKeyBlob(pair_)), blob), 0u);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"[E] Fail to acquire context"});
    EXPECT_FALSE(helper.HasContext());
    EXPECT_STREQ(CCryptoAPIHelper::ErrorName(helper.LastError()), "NTE_BAD_KEYSET");
}

struct BlobCase
{
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes; // written at offset
    const char* error;
};

TEST_F(CollectorKey, BlobIsCheckedBeforeItBecomesAKey)
{
    const std::vector<uint8_t> good = PublicKeyBlob(pair_);
    // Multi-byte values are little-endian. 0x0800 is 2048 and does not match the 128-byte modulus.
    // 0x0401 is 1025, which is not a whole number of bytes. 0x00010000 is 65536, which is even.
    // Zeroing the last byte clears the modulus's top byte, so it has fewer bits than declared.
    const BlobCase cases[] = {
        {"private key blob type", 0, {0x07}, "NTE_BAD_TYPE"},
        {"version 1", 1, {0x01}, "NTE_BAD_VER"},
        {"signature algorithm", 4, {0x00, 0x24}, "NTE_BAD_ALGID"},
        {"RSA2 magic", 8, {'R', 'S', 'A', '2'}, "NTE_BAD_DATA"},
        {"bit length 2048", 12, {0x00, 0x08}, "NTE_BAD_LEN"},
        {"bit length not whole bytes", 12, {0x01, 0x04}, "NTE_BAD_LEN"},
        {"bit length 0", 12, {0x00, 0x00}, "NTE_BAD_LEN"},
        {"even exponent", 16, {0x00, 0x00, 0x01, 0x00}, "NTE_BAD_DATA"},
        {"exponent 1", 16, {0x01, 0x00, 0x00, 0x00}, "NTE_BAD_DATA"},
        {"modulus shorter than its bit length", kBlobLength - 1, {0x00}, "NTE_BAD_DATA"},
    };
    for (const BlobCase& c : cases) {
        std::vector<uint8_t> blob = good;
        std::memcpy(blob.data() + c.offset, c.bytes.data(), c.bytes.size());
        CCryptoAPIHelper helper(kWindowOptions);
        // Each case acquires its own context, so the test exercises ImportKey directly rather than
        // through the Base64 path.
        ASSERT_TRUE(helper.AcquireContext("blob-checks"));
        EXPECT_FALSE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size()))) << c.name;
        EXPECT_EQ(helper.ExchangeKey(), nullptr) << c.name;
        EXPECT_STREQ(CCryptoAPIHelper::ErrorName(helper.LastError()), c.error) << c.name;
    }

    CCryptoAPIHelper helper(kWindowOptions);
    ASSERT_TRUE(helper.AcquireContext("blob-checks"));
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // A blob one byte longer than the declared modulus needs is rejected, as is one shorter than
    // the 20-byte header.
    EXPECT_FALSE(helper.ImportKey(longer.data(), static_cast<uint32_t>(longer.size())));
    EXPECT_FALSE(helper.ImportKey(good.data(), 19));
    EXPECT_STREQ(CCryptoAPIHelper::ErrorName(helper.LastError()), "NTE_BAD_LEN");
    // The two rejections leave the context usable, and the well-formed blob then imports on the
    // same helper.
    EXPECT_TRUE(helper.ImportKey(good.data(), static_cast<uint32_t>(good.size())));
}

TEST_F(CollectorKey, OtherKeySizesImport)
{
    // A 2048-bit key gives a blob of 20 + 256 = 276 bytes. The import therefore follows the
    // declared bit length rather than a fixed size.
    KeyPtr pair = GenerateKey(2048);
    const std::vector<uint8_t> blob = PublicKeyBlob(pair.get());
    CCryptoAPIHelper helper(kWindowOptions);
    ASSERT_TRUE(helper.AcquireContext("other-size"));
    EXPECT_TRUE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size())));
    EXPECT_EQ(EVP_PKEY_eq(helper.ExchangeKey(), pair.get()), 1);
}

TEST_F(CollectorKey, ImportNeedsAContextAndReleaseDropsTheKey)
{
    const std::vector<uint8_t> blob = PublicKeyBlob(pair_);
    CCryptoAPIHelper helper(kWindowOptions);
    EXPECT_FALSE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size())));
    // Releasing when neither a context nor a key is held still succeeds.
    EXPECT_TRUE(helper.Release(0)); // nothing held

    ASSERT_TRUE(helper.AcquireContext("release"));
    ASSERT_TRUE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size())));
    // Release drops the imported key together with the context, and a later ImportKey then fails
    // for lack of a context.
    EXPECT_TRUE(helper.Release(0));
    EXPECT_EQ(helper.ExchangeKey(), nullptr);
    EXPECT_FALSE(helper.HasContext());
    EXPECT_FALSE(helper.ImportKey(blob.data(), static_cast<uint32_t>(blob.size())));

    ASSERT_TRUE(helper.AcquireContext("release"));
    // A nonzero flag makes Release report failure, but the context is dropped anyway.
    EXPECT_FALSE(helper.Release(1));
    EXPECT_FALSE(helper.HasContext());
}

TEST_F(CollectorKey, ContainerIsCreatedOnceAndDeletedWithTheWindowObject)
{
    const wxString name = "container-life";
    {
        CCryptoAPIHelper creator(CCryptoAPIHelper::OPTION_CREATE_CONTAINER);
        ASSERT_TRUE(creator.AcquireContext(name));
        // Row 1 is used when the container must be created. Row 0 opens a container that already
        // exists.
        EXPECT_EQ(creator.ProviderIndex(), 1); // the row that creates
        ASSERT_TRUE(creator.Container().has_value());
        EXPECT_EQ(*creator.Container(), name);
    }
    // The creator had no delete option, so the container outlives it.
    EXPECT_TRUE(CCryptoAPIHelper::ContainerExists(name, 1));
    {
        CCryptoAPIHelper opener(0);
        ASSERT_TRUE(opener.AcquireContext(name));
        EXPECT_EQ(opener.ProviderIndex(), 0); // it exists now, so the first row opens it
    }
    {
        CCryptoAPIHelper window(kWindowOptions);
        ASSERT_TRUE(window.AcquireContext(name));
        EXPECT_EQ(window.ProviderIndex(), 0);
    }
    // The window options delete the container on destruction, and it is then absent from both
    // rows.
    EXPECT_FALSE(CCryptoAPIHelper::ContainerExists(name, 0));
    EXPECT_FALSE(CCryptoAPIHelper::ContainerExists(name, 1));

    {
        CCryptoAPIHelper window(kWindowOptions);
        ASSERT_TRUE(window.AcquireContext(kCollectorKeyContainer));
        // kCollectorKeyContainer follows the same life cycle as the test container above.
        EXPECT_TRUE(CCryptoAPIHelper::ContainerExists(kCollectorKeyContainer, window.ProviderIndex()));
    }
    EXPECT_FALSE(CCryptoAPIHelper::ContainerExists(kCollectorKeyContainer, 0));
    EXPECT_FALSE(CCryptoAPIHelper::ContainerExists(kCollectorKeyContainer, 1));
}

} // namespace
