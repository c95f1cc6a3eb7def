/*
 * Records key containers as (provider, name) pairs in one process-wide set behind a mutex, and
 * each KeyContainer holds an empty Context only while it has one open. Acquire drops any held
 * context first, so a failed call leaves the object not held. Release drops the context but leaves
 * the container in the set, which only Delete or the end of the process removes. Provider and name
 * are compared as exact wide strings.
 */
#include "platform/KeyContainer.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

// No system key store here: containers live in memory for the life of the process, and the
// key itself is kept by the caller.
namespace {
class ContainerStore
{
  public:
    static ContainerStore& Instance()
    {
        // Built on first use; a function-local static is initialised once even when several
        // threads reach it together.
        static ContainerStore store;
        return store;
    }
    bool Exists(const wxString& provider, const wxString& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return containers_.count(Key(provider, name)) > 0;
    }
    bool Create(const wxString& provider, const wxString& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return containers_.insert(Key(provider, name)).second;
    }
    void Delete(const wxString& provider, const wxString& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        containers_.erase(Key(provider, name));
    }

  private:
    static std::pair<std::wstring, std::wstring> Key(const wxString& provider, const wxString& name)
    {
        return {provider.ToStdWstring(), name.ToStdWstring()};
    }
    std::mutex mutex_;
    std::set<std::pair<std::wstring, std::wstring>> containers_;
};
} // namespace

struct KeyContainer::Context
{
};

KeyContainer::KeyContainer() = default;

KeyContainer::~KeyContainer() = default;

uint32_t KeyContainer::Acquire(const wxString& provider, const wxString& name, bool create)
{
    context_.reset();
    ContainerStore& store = ContainerStore::Instance();
    // With create, a pair already present makes the insert fail and kExists is returned. Without
    // it, an absent pair returns kBadKeySet. Success returns 0.
    if (create ? !store.Create(provider, name) : !store.Exists(provider, name))
        return create ? kExists : kBadKeySet;
    context_ = std::make_unique<Context>();
    return 0;
}

uint32_t KeyContainer::ImportPublicKey(const uint8_t*, uint32_t)
{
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
    return ContainerStore::Instance().Exists(provider, name);
}

void KeyContainer::Delete(const wxString& provider, const wxString& name)
{
    ContainerStore::Instance().Delete(provider, name);
}
