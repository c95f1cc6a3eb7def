/*
 * Holds a name-to-function table that ChildEntry objects fill when they are constructed;
 * RunRequested reads the name from the kVariable environment variable and runs the matching
 * function, so one test program can act as its own child process.
 */
#include "tests/support/ChildEntry.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace testsupport {

namespace {
// Filled by static objects of the test sources before main runs.
std::map<std::string, ChildEntry::Function>& Entries()
{
    // A function-local static exists before its first use, so registering objects in other source
    // files can use it whatever their initialisation order.
    static std::map<std::string, ChildEntry::Function> entries;
    return entries;
}
const int kUnknownEntry = 2;
}  // namespace

ChildEntry::ChildEntry(const char* name, Function function)
{
    // Registering a name twice keeps the later function.
    Entries()[name] = function;
}

int ChildEntry::RunRequested()
{
    const char* name = std::getenv(kVariable);
    if (!name)
        return kNotAChild;
    const auto found = Entries().find(name);
    if (found == Entries().end()) {
        std::fprintf(stderr, "no child entry named \"%s\" in this program\n", name);
        return kUnknownEntry;
    }
    return found->second();
}

}  // namespace testsupport
