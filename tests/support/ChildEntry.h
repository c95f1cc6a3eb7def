#pragma once

namespace testsupport {

// Work a test program runs in a child process of its own (for example under a resource limit).
// Started with kVariable naming a registered entry, the program runs that entry instead of its
// tests and exits with the entry's result.
class ChildEntry
{
  public:
    using Function = int (*)();
    static constexpr const char* kVariable = "BRISKO_TEST_CHILD";
    static constexpr int kNotAChild = -1;

    ChildEntry(const char* name, Function function);

    // The result of the entry kVariable names; kNotAChild when it names none.
    static int RunRequested();
};

}  // namespace testsupport
