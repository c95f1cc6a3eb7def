/*
 * Holds at most one CryptoAPI provider context of the RSA and AES type, and within it at most one
 * imported key. Acquire must succeed before ImportPublicKey can work, and both return a Win32
 * error code, with 0 meaning success.
 */
#include "platform/KeyContainer.h"

#include <windows.h>
#include <wincrypt.h>

// CryptoAPI's own key containers, of the RSA and AES provider type.
struct KeyContainer::Context
{
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    // The key is destroyed before its provider context is released.
    ~Context()
    {
        if (key)
            ::CryptDestroyKey(key);
        if (provider)
            ::CryptReleaseContext(provider, 0);
    }
};

KeyContainer::KeyContainer() = default;

KeyContainer::~KeyContainer() = default;

uint32_t KeyContainer::Acquire(const wxString& provider, const wxString& name, bool create)
{
    // The old context is dropped first, so a failed acquire leaves nothing held.
    context_.reset();
    auto context = std::make_unique<Context>();
    // With create set, CRYPT_NEWKEYSET asks for a new container, which fails if the name already
    // exists.
    if (!::CryptAcquireContextW(&context->provider, name.wc_str(), provider.wc_str(), PROV_RSA_AES,
                                create ? CRYPT_NEWKEYSET : 0))
        return ::GetLastError();
    context_ = std::move(context);
    return 0;
}

uint32_t KeyContainer::ImportPublicKey(const uint8_t* blob, uint32_t length)
{
    if (!context_)
        return static_cast<uint32_t>(NTE_BAD_UID);
    // A second import replaces the first key, so the old one is not leaked.
    if (context_->key) {
        ::CryptDestroyKey(context_->key);
        context_->key = 0;
    }
    if (!::CryptImportKey(context_->provider, blob, length, 0, 0, &context_->key))
        return ::GetLastError();
    return 0;
}

void KeyContainer::Release()
{
    context_.reset();
}

bool KeyContainer::Held() const
{
    return context_ != nullptr;
}

bool KeyContainer::Exists(const wxString& provider, const wxString& name)
{
    HCRYPTPROV context = 0;
    // Any failure to open, not only a missing container, is read as false.
    if (!::CryptAcquireContextW(&context, name.wc_str(), provider.wc_str(), PROV_RSA_AES, 0))
        return false;
    ::CryptReleaseContext(context, 0);
    return true;
}

void KeyContainer::Delete(const wxString& provider, const wxString& name)
{
    // Deleting hands back no context to release.
    HCRYPTPROV context = 0;
    ::CryptAcquireContextW(&context, name.wc_str(), provider.wc_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
}
