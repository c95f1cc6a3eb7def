/*
 * Prefixes the name with "Global\" and passes it as UTF-8 to the named lock, which does the
 * holding and releasing.
 */
#include "app/RerunProtector.h"

namespace {
const char* const kGlobalPrefix = "Global\\";
} // namespace

RerunProtector::RerunProtector() = default;

RerunProtector::~RerunProtector() = default;

wxString RerunProtector::FullName(const wxString& name)
{
    return kGlobalPrefix + name;
}

bool RerunProtector::TakeLock(const wxString& name)
{
    return lock_.Take(FullName(name).utf8_string());
}
