/*
 * Wraps a KeyContainer context together with an OpenSSL RSA public key built from a PUBLICKEYBLOB,
 * and reports failures with CryptoAPI and system error codes. AcquireContext walks the provider
 * table and records the row and container name that succeeded. ImportKey needs that context: it
 * first checks and converts the blob itself, then hands the same bytes to the container. Release
 * and the destructor drop the key and the context and, with OPTION_DELETE_CONTAINER, delete the
 * remembered container. Failures set lastError_ and write one line to standard error.
 */
#include "seed/CCryptoAPIHelper.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace {

// Codes that ErrorName can name; the ERROR_ values are system codes and the NTE_ values CryptoAPI
// codes, all held as unsigned 32-bit numbers.
const uint32_t ERROR_ACCESS_DENIED = 5;
const uint32_t ERROR_INVALID_HANDLE = 6;
const uint32_t ERROR_DEV_NOT_EXIST = 55;
const uint32_t ERROR_INVALID_PARAMETER = 87;
const uint32_t ERROR_MORE_DATA = 234;
const uint32_t ERROR_NO_TOKEN = 1008;
const uint32_t NTE_BAD_UID = 0x80090001;
const uint32_t NTE_BAD_HASH = 0x80090002;
const uint32_t NTE_BAD_KEY = 0x80090003;
const uint32_t NTE_BAD_LEN = 0x80090004;
const uint32_t NTE_BAD_DATA = 0x80090005;
const uint32_t NTE_BAD_VER = 0x80090007;
const uint32_t NTE_BAD_ALGID = 0x80090008;
const uint32_t NTE_BAD_FLAGS = 0x80090009;
const uint32_t NTE_BAD_TYPE = 0x8009000A;
const uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
const uint32_t NTE_BAD_HASH_STATE = 0x8009000C;
const uint32_t NTE_NO_KEY = 0x8009000D;
const uint32_t NTE_NO_MEMORY = 0x8009000E;
const uint32_t NTE_EXISTS = 0x8009000F;
const uint32_t NTE_PERM = 0x80090010;
const uint32_t NTE_NOT_FOUND = 0x80090011;
const uint32_t NTE_DOUBLE_ENCRYPT = 0x80090012;
const uint32_t NTE_BAD_PROVIDER = 0x80090013;
const uint32_t NTE_BAD_PROV_TYPE = 0x80090014;
const uint32_t NTE_BAD_KEYSET = 0x80090016;
const uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
const uint32_t NTE_PROV_TYPE_ENTRY_BAD = 0x80090018;
const uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
const uint32_t NTE_KEYSET_ENTRY_BAD = 0x8009001A;
const uint32_t NTE_BAD_KEYSET_PARAM = 0x8009001F;
const uint32_t NTE_FAIL = 0x80090020;
const uint32_t NTE_SYS_ERR = 0x80090021;
const uint32_t NTE_SILENT_CONTEXT = 0x80090022;
const uint32_t NTE_FIXEDPARAMETER = 0x80090025;
const uint32_t NTE_INVALID_HANDLE = 0x80090026;
const uint32_t NTE_INVALID_PARAMETER = 0x80090027;
const uint32_t NTE_BUFFER_TOO_SMALL = 0x80090028;
const uint32_t NTE_BUFFERS_OVERLAP = 0x8009002B;
const uint32_t NTE_DECRYPTION_FAILURE = 0x8009002C;
const uint32_t NTE_INTERNAL_ERROR = 0x8009002D;

// ErrorName searches this table in order; any code not listed prints as Unknown.
const struct
{
    uint32_t code;
    const char* name;
} kErrorNames[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {ERROR_NO_TOKEN, "ERROR_NO_TOKEN"},
    {NTE_BAD_UID, "NTE_BAD_UID"},
    {NTE_BAD_HASH, "NTE_BAD_HASH"},
    {NTE_BAD_KEY, "NTE_BAD_KEY"},
    {NTE_BAD_LEN, "NTE_BAD_LEN"},
    {NTE_BAD_DATA, "NTE_BAD_DATA"},
    {NTE_BAD_VER, "NTE_BAD_VER"},
    {NTE_BAD_ALGID, "NTE_BAD_ALGID"},
    {NTE_BAD_FLAGS, "NTE_BAD_FLAGS"},
    {NTE_BAD_TYPE, "NTE_BAD_TYPE"},
    {NTE_BAD_KEY_STATE, "NTE_BAD_KEY_STATE"},
    {NTE_BAD_HASH_STATE, "NTE_BAD_HASH_STATE"},
    {NTE_NO_KEY, "NTE_NO_KEY"},
    {NTE_NO_MEMORY, "NTE_NO_MEMORY"},
    {NTE_EXISTS, "NTE_EXISTS"},
    {NTE_PERM, "NTE_PERM"},
    {NTE_NOT_FOUND, "NTE_NOT_FOUND"},
    {NTE_DOUBLE_ENCRYPT, "NTE_DOUBLE_ENCRYPT"},
    {NTE_BAD_PROVIDER, "NTE_BAD_PROVIDER"},
    {NTE_BAD_PROV_TYPE, "NTE_BAD_PROV_TYPE"},
    {NTE_BAD_KEYSET, "NTE_BAD_KEYSET"},
    {NTE_PROV_TYPE_NOT_DEF, "NTE_PROV_TYPE_NOT_DEF"},
    {NTE_PROV_TYPE_ENTRY_BAD, "NTE_PROV_TYPE_ENTRY_BAD"},
    {NTE_KEYSET_NOT_DEF, "NTE_KEYSET_NOT_DEF"},
    {NTE_KEYSET_ENTRY_BAD, "NTE_KEYSET_ENTRY_BAD"},
    {NTE_BAD_KEYSET_PARAM, "NTE_BAD_KEYSET_PARAM"},
    {NTE_FAIL, "NTE_FAIL"},
    {NTE_SYS_ERR, "NTE_SYS_ERR"},
    {NTE_SILENT_CONTEXT, "NTE_SILENT_CONTEXT"},
    {NTE_FIXEDPARAMETER, "NTE_FIXEDPARAMETER"},
    {NTE_INVALID_HANDLE, "NTE_INVALID_HANDLE"},
    {NTE_INVALID_PARAMETER, "NTE_INVALID_PARAMETER"},
    {NTE_BUFFER_TOO_SMALL, "NTE_BUFFER_TOO_SMALL"},
    {NTE_BUFFERS_OVERLAP, "NTE_BUFFERS_OVERLAP"},
    {NTE_DECRYPTION_FAILURE, "NTE_DECRYPTION_FAILURE"},
    {NTE_INTERNAL_ERROR, "NTE_INTERNAL_ERROR"},
};

// A provider-table row with this flag asks Acquire to create the container rather than open an
// existing one.
const uint32_t CRYPT_NEWKEYSET = 0x00000008;

// Rows are tried top to bottom, so each provider is first asked to open an existing container and
// only then, when OPTION_CREATE_CONTAINER is set, to create one. ProviderIndex reports the winning
// row, and Release uses the same row to name the provider for deletion.
const struct
{
    const char* name;
    uint32_t flags;
} kProviders[] = {
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 0},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", CRYPT_NEWKEYSET},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 0},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", CRYPT_NEWKEYSET},
};

// PUBLICKEYBLOB layout: BLOBHEADER (type, version, reserved word, ALG_ID), then RSAPUBKEY
// (magic, bit length, public exponent), then the modulus, all little-endian.
const uint8_t PUBLICKEYBLOB = 0x06;
const uint8_t CUR_BLOB_VERSION = 0x02;
const uint32_t CALG_RSA_KEYX = 0x0000A400;
const uint32_t RSA1_MAGIC = 0x31415352; // "RSA1"
// Byte offsets into the blob. The fixed part ends at kModulusOffset, so a blob shorter than 20
// bytes is refused before any field is read.
const size_t kTypeOffset = 0;
const size_t kVersionOffset = 1;
const size_t kAlgOffset = 4;
const size_t kMagicOffset = 8;
const size_t kBitLengthOffset = 12;
const size_t kExponentOffset = 16;
const size_t kModulusOffset = 20;
// Accepted modulus sizes. The bit length must also be a whole number of bytes, so 2048 passes and
// 2047 fails.
const uint32_t kMinModulusBits = 512;
const uint32_t kMaxModulusBits = 16384;
const uint32_t kBitsPerByte = 8;

// Diagnostics are cut like the fixed buffer they stand in for.
const size_t kMaxDiagnosticChars = 1279;

// Writes one UTF-8 line to standard error, keeping at most the first 1279 characters of the text.
void Diagnostic(const wxString& text)
{
    const wxString cut = text.Left(kMaxDiagnosticChars);
    std::fprintf(stderr, "%s\n", static_cast<const char*>(cut.utf8_str()));
}

// Assembles four bytes least significant first: bytes 00 A4 00 00 give 0x0000A400, the
// CALG_RSA_KEYX value.
uint32_t ReadLittle32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// These deleters let unique_ptr free each OpenSSL object on every early return of
// ImportPublicKeyBlob.
struct BnDeleter
{
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBuildDeleter
{
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct KeyContextDeleter
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

} // namespace

CCryptoAPIHelper::CCryptoAPIHelper(uint32_t options) : options_(options) {}

// Releases with flags 0, so a held context is dropped and, with OPTION_DELETE_CONTAINER, the
// container is deleted; the try block keeps any exception from leaving the destructor.
CCryptoAPIHelper::~CCryptoAPIHelper()
{
    try {
        Release(0);
        providerIndex_ = -1;
        container_.reset();
    } catch (...) {
    }
}

// Linear search of kErrorNames. The returned pointer is a string literal, so it stays valid for
// the whole run.
const char* CCryptoAPIHelper::ErrorName(uint32_t code)
{
    for (const auto& entry : kErrorNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "Unknown";
}

// An index outside the table, such as -1 from a helper that holds no context, gives false without
// asking the system.
bool CCryptoAPIHelper::ContainerExists(const wxString& container, int32_t providerIndex)
{
    if (providerIndex < 0 || providerIndex >= static_cast<int32_t>(std::size(kProviders)))
        return false;
    return KeyContainer::Exists(kProviders[providerIndex].name, container);
}

// Starts from scratch. The previous context and key are released first, which also deletes the
// previous container when OPTION_DELETE_CONTAINER is set; only then are the row and the name
// forgotten.
bool CCryptoAPIHelper::AcquireContext(const wxString& container)
{
    Release(0);
    providerIndex_ = -1;
    container_.reset();

    // The reported error is that of the last row tried. Without OPTION_CREATE_CONTAINER only rows
    // 0 and 2 are tried, so a failure reports row 2's code.
    uint32_t error = NTE_BAD_KEYSET;
    for (int32_t row = 0; row < static_cast<int32_t>(std::size(kProviders)); ++row) {
        const bool create = (kProviders[row].flags & CRYPT_NEWKEYSET) != 0;
        if (create && !(options_ & OPTION_CREATE_CONTAINER))
            continue;
        error = keys_.Acquire(kProviders[row].name, container, create);
        if (error == 0) {
            providerIndex_ = row;
            break;
        }
    }
    // providerIndex_ stays -1 unless some row's Acquire returned 0, so it serves as the success
    // test.
    if (providerIndex_ < 0) {
        lastError_ = error;
        Diagnostic(wxString::Format("CryptAcquireContext failed - %s (0x%x)", ErrorName(error), error));
        return false;
    }
    // The name is kept only on success; Release uses it together with providerIndex_ to delete the
    // container.
    container_ = container;
    return true;
}

// Requires a held context. The key is cleared first so that any failure leaves ExchangeKey null.
// The blob is checked and converted locally before the container sees it.
bool CCryptoAPIHelper::ImportKey(const uint8_t* blob, uint32_t length)
{
    if (!keys_.Held())
        return false;
    exchangeKey_.reset();
    uint32_t error = ImportPublicKeyBlob(blob, length);
    if (error == 0)
        error = keys_.ImportPublicKey(blob, length);
    // If the container refuses a blob that OpenSSL accepted, the converted key is discarded again.
    if (error != 0)
        exchangeKey_.reset();
    if (error != 0) {
        lastError_ = error;
        Diagnostic(wxString::Format("CryptImportKey failed - %s (0x%x)", ErrorName(error), error));
        return false;
    }
    return true;
}

// Returns 0 with exchangeKey_ set, or else the code of the first check that fails, with
// exchangeKey_ left untouched. Checks run in header order, so a short blob gives NTE_BAD_LEN
// before its type is looked at.
uint32_t CCryptoAPIHelper::ImportPublicKeyBlob(const uint8_t* blob, uint32_t length)
{
    if (!blob)
        return NTE_INVALID_PARAMETER;
    if (length < kModulusOffset)
        return NTE_BAD_LEN;
    if (blob[kTypeOffset] != PUBLICKEYBLOB)
        return NTE_BAD_TYPE;
    if (blob[kVersionOffset] != CUR_BLOB_VERSION)
        return NTE_BAD_VER;
    if (ReadLittle32(blob + kAlgOffset) != CALG_RSA_KEYX)
        return NTE_BAD_ALGID;
    if (ReadLittle32(blob + kMagicOffset) != RSA1_MAGIC)
        return NTE_BAD_DATA;
    const uint32_t bits = ReadLittle32(blob + kBitLengthOffset);
    if (bits < kMinModulusBits || bits > kMaxModulusBits || bits % kBitsPerByte != 0)
        return NTE_BAD_LEN;
    const uint32_t exponent = ReadLittle32(blob + kExponentOffset);
    // The public exponent must be odd and at least 3: 3 and 65537 pass, 1 and 65536 fail.
    if (exponent < 3 || exponent % 2 == 0)
        return NTE_BAD_DATA;
    // The blob must end exactly after the modulus. A 2048-bit key needs 20 + 256 = 276 bytes, and
    // extra trailing bytes are refused just like missing ones.
    if (length != kModulusOffset + bits / kBitsPerByte)
        return NTE_BAD_LEN;

    // The modulus is stored least significant byte first, hence BN_lebin2bn.
    std::unique_ptr<BIGNUM, BnDeleter> n(
        BN_lebin2bn(blob + kModulusOffset, static_cast<int>(bits / kBitsPerByte), nullptr));
    std::unique_ptr<BIGNUM, BnDeleter> e(BN_new());
    if (!n || !e || !BN_set_word(e.get(), exponent))
        return NTE_NO_MEMORY;
    // The modulus must really be as long as the header says.
    if (static_cast<uint32_t>(BN_num_bits(n.get())) != bits)
        return NTE_BAD_DATA;

    // n and e are passed as OpenSSL 3 parameters and turned into an EVP_PKEY that holds only the
    // public part.
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return NTE_NO_MEMORY;
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        return NTE_FAIL;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || !key)
        return NTE_BAD_KEY;
    // Ownership of key passes to exchangeKey_ only after a successful build.
    exchangeKey_.reset(key);
    return 0;
}

// Always drops the imported key. Nonzero flags with a held context make the result false and set
// lastError_, yet the context is still released. With no context held, the flags are not looked at
// and the result is true. Deletion depends on the remembered row and name, which Release does not
// clear.
bool CCryptoAPIHelper::Release(uint32_t flags)
{
    exchangeKey_.reset();
    bool result = true;
    if (keys_.Held()) {
        if (flags != 0) {
            lastError_ = NTE_BAD_FLAGS;
            result = false;
        }
        keys_.Release();
    }
    if ((options_ & OPTION_DELETE_CONTAINER) && providerIndex_ >= 0 && container_)
        KeyContainer::Delete(kProviders[providerIndex_].name, *container_);
    return result;
}
