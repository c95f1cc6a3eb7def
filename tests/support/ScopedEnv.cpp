#include "tests/support/ScopedEnv.h"

#include <cstdlib>

namespace testsupport {

namespace {
#ifdef _WIN32
// The C runtime's own calls: they keep its copy and the system's environment block in step, and
// an empty value removes the variable.
void SetVariable(const std::string& name, const std::string& value)
{
    ::_putenv_s(name.c_str(), value.c_str());
}

void UnsetVariable(const std::string& name)
{
    ::_putenv_s(name.c_str(), "");
}
#else
void SetVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetVariable(const std::string& name)
{
    ::unsetenv(name.c_str());
}
#endif
}  // namespace

ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            SetVariable(name, *value);
        else
            UnsetVariable(name);
    }
}

void ScopedEnv::Remember(const std::string& name)
{
    if (saved_.count(name))
        return;
    const char* current = std::getenv(name.c_str());
    saved_[name] = current ? std::optional<std::string>(current) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value)
{
    Remember(name);
    SetVariable(name, value);
}

void ScopedEnv::Unset(const std::string& name)
{
    Remember(name);
    UnsetVariable(name);
}

}  // namespace testsupport
