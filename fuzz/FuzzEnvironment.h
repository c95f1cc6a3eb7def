#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What every fuzz target shares: the toolkit started without a GUI, silent logs, no network
// (every transfer goes to a closed loopback port), and a scratch folder of its own that is
// removed when the process ends.
class FuzzEnvironment
{
  public:
    static FuzzEnvironment& Get();

    const std::string& Scratch() const { return scratch_; }
    // Writes the bytes to a file of that name in the scratch folder; returns its path.
    std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) const;

    FuzzEnvironment(const FuzzEnvironment&) = delete;
    FuzzEnvironment& operator=(const FuzzEnvironment&) = delete;

  private:
    FuzzEnvironment();
    ~FuzzEnvironment();

    std::string scratch_;
};

// Stops the run with a message: libFuzzer records the input that got here as a crash.
[[noreturn]] void FuzzFail(const std::string& what);
