#pragma once

#include <memory>
#include <string>

namespace testsupport {

// TLS certificates made when the test runs: a private certificate authority, server
// certificates it signs, and a self-signed one, written as PEM files into a folder.
class TestCertificates
{
  public:
    struct Pair
    {
        std::string certificate; // PEM file
        std::string key;         // PEM file
    };

    // Makes the authority; its certificate goes to caFile.
    TestCertificates(const std::string& folder, const std::string& caFile);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // A server certificate for subjectAltName (for example "IP:127.0.0.1" or "DNS:other.test"),
    // signed by the authority, or by itself when selfSigned.
    Pair Issue(const std::string& name, const std::string& subjectAltName, bool selfSigned = false);

    const std::string& CaFile() const { return caFile_; }

  private:
    struct Authority;
    std::string folder_;
    std::string caFile_;
    std::unique_ptr<Authority> authority_;
    long serial_ = 1;
};

} // namespace testsupport
