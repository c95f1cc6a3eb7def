#pragma once

#include "platform/KeyContainer.h"

#include <wx/string.h>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>

// Holds a provider context over a named key container and the RSA public key imported into it.
// The container is the system's (see KeyContainer); diagnostics go to standard error.
class CCryptoAPIHelper
{
  public:
    // The acquisition may create a new key container.
    static const uint32_t OPTION_CREATE_CONTAINER = 0x01;
    // Releasing the context also deletes the key container.
    static const uint32_t OPTION_DELETE_CONTAINER = 0x10;

    explicit CCryptoAPIHelper(uint32_t options);
    virtual ~CCryptoAPIHelper();
    CCryptoAPIHelper(const CCryptoAPIHelper&) = delete;
    CCryptoAPIHelper& operator=(const CCryptoAPIHelper&) = delete;

    bool AcquireContext(const wxString& container);
    // Takes a PUBLICKEYBLOB (RSA key exchange, version 2, "RSA1"); false when no context is held
    // or the blob does not check out.
    bool ImportKey(const uint8_t* blob, uint32_t length);
    // Result of releasing the context; true when none was held. Flags other than 0 are refused
    // (the context is dropped all the same).
    bool Release(uint32_t flags);

    bool HasContext() const { return keys_.Held(); }
    // The imported key, nullptr when none.
    EVP_PKEY* ExchangeKey() const { return exchangeKey_.get(); }
    // Row of the provider table that gave the context; -1 when none.
    int32_t ProviderIndex() const { return providerIndex_; }
    const std::optional<wxString>& Container() const { return container_; }
    // The code of the last failed call, as the SDK names it (0 when none failed yet).
    uint32_t LastError() const { return lastError_; }

    // SDK symbol of a CryptoAPI or system error code; "Unknown" for any other code.
    static const char* ErrorName(uint32_t code);
    // Whether the key container exists for the provider of that row of the provider table.
    static bool ContainerExists(const wxString& container, int32_t providerIndex);

  private:
    struct KeyDeleter
    {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };

    uint32_t ImportPublicKeyBlob(const uint8_t* blob, uint32_t length);

    KeyContainer keys_;
    std::unique_ptr<EVP_PKEY, KeyDeleter> exchangeKey_;
    std::optional<wxString> container_;
    uint32_t options_;
    int32_t providerIndex_ = -1;
    uint32_t lastError_ = 0;
};
