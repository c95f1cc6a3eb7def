#pragma once

// What a deployment sets at build time (CMake cache variables); each executable compiles its own.
namespace DeploymentSettings {
int ProfileCode();
const char* QuorlanBaseUrl();
const char* EmbrithBaseUrl();
const char* TessalyBaseUrl();
// Base64 text of the collector's public-key blob.
const char* CollectorKey();
// CA file for TLS verification; empty means the system's store.
const char* CaBundle();
// Most connections one big file is fetched over at once; 1 keeps one connection per file.
int ConnectionsPerFile();
}  // namespace DeploymentSettings
