/*
 * Every function returns a macro the build must define, so a deployment changes these values only
 * by recompiling, never at run time.
 */
#include "app/DeploymentSettings.h"

namespace DeploymentSettings {
int ProfileCode()
{
    return BRISKO_PROFILE_CODE;
}
const char* QuorlanBaseUrl()
{
    return BRISKO_QUORLAN_BASE_URL_TEXT;
}
const char* EmbrithBaseUrl()
{
    return BRISKO_EMBRITH_BASE_URL_TEXT;
}
const char* TessalyBaseUrl()
{
    return BRISKO_TESSALY_BASE_URL_TEXT;
}
const char* CollectorKey()
{
    return BRISKO_COLLECTOR_KEY_TEXT;
}
const char* CaBundle()
{
    return BRISKO_CA_BUNDLE_TEXT;
}
int ConnectionsPerFile()
{
    return BRISKO_CONNECTIONS_PER_FILE;
}
}  // namespace DeploymentSettings
