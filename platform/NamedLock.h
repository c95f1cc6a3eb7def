#pragma once

#include <memory>
#include <string>

// A lock named by a text that every process on the machine sees, held until this object is
// destroyed or the process ends (the system frees it then, even after a crash).
class NamedLock
{
  public:
    NamedLock();
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // True when this object now holds the lock named by the UTF-8 text; false when another
    // holder has it or it could not be made. A lock held from an earlier call is given up first.
    bool Take(const std::string& name);
    void Release();
    bool Held() const;

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
