#pragma once

#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Changes environment variables of the test process and puts the old values back when it
// goes out of scope. Not for use while other threads read the environment.
class ScopedEnv
{
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
