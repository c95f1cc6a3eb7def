#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>

// A context of the system's cryptographic service provider over one named key container.
class KeyContainer
{
  public:
    // Error codes as the system gives them.
    static const uint32_t kBadKeySet = 0x80090016; // NTE_BAD_KEYSET: no such container
    static const uint32_t kExists = 0x8009000F;    // NTE_EXISTS: the container to make is there

    KeyContainer();
    ~KeyContainer();
    KeyContainer(const KeyContainer&) = delete;
    KeyContainer& operator=(const KeyContainer&) = delete;

    // Opens the container `name` of the provider named `provider`, or makes a new one when
    // `create`; 0, or the system's error code. A context held before is released first.
    uint32_t Acquire(const wxString& provider, const wxString& name, bool create);
    // Hands a PUBLICKEYBLOB that the caller has checked to the container; 0 or the system's
    // error code.
    uint32_t ImportPublicKey(const uint8_t* blob, uint32_t length);
    void Release();
    bool Held() const;

    static bool Exists(const wxString& provider, const wxString& name);
    static void Delete(const wxString& provider, const wxString& name);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};
