/*
 * Generates a P-256 certificate authority and server certificates while the test runs, and writes
 * each certificate and key as PEM files. The constructor builds and signs the authority and writes
 * its certificate to caFile. Issue then makes a fresh key for each certificate, sets the subject,
 * validity and extensions, and signs with the authority's key or, when selfSigned, with the
 * certificate's own key. serial_ grows by one with each certificate, so no serial number repeats
 * within one object. Any OpenSSL step that fails throws std::runtime_error through Check.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

const long kValidSeconds = 24L * 60 * 60;
// Backdating by an hour keeps a certificate valid when a clock reads a little earlier than the one
// that made it.
const long kBackdateSeconds = 60L * 60;

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey()
{
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    // The issuer certificate supplies data for extensions that refer to it, such as the key
    // identifier; certificate is the subject.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "extension");
    // -1 appends the extension; X509_add_ext stores its own copy, so the local one is freed
    // whether or not adding succeeded.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added == 1, "adding an extension");
}

// issuer null: self-signed.
Certificate NewCertificate(const std::string& commonName, EVP_PKEY* key, long serial, X509* issuer)
{
    Certificate certificate(X509_new());
    Check(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -kBackdateSeconds);
    X509_gmtime_adj(X509_getm_notAfter(c), kValidSeconds);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The issuer name is the authority's subject, or the certificate's own subject when it is
    // self-signed.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(c));
    return certificate;
}

void Sign(X509* certificate, EVP_PKEY* key)
{
    Check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "opening a PEM file");
    // Only one of the two is written: a non-null certificate selects it, and otherwise the key is
    // written without a passphrase.
    const bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                                : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    Check(ok, "writing a PEM file");
}

} // namespace

struct TestCertificates::Authority
{
    Key key;
    Certificate certificate;
};

TestCertificates::TestCertificates(const std::string& folder, const std::string& caFile)
    : folder_(folder), caFile_(caFile), authority_(std::make_unique<Authority>())
{
    authority_->key = NewKey();
    authority_->certificate =
        NewCertificate("Brisko Test Authority", authority_->key.get(), serial_++, nullptr);
    X509* ca = authority_->certificate.get();
    // The authority is passed as its own issuer because it signs itself.
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    Sign(ca, authority_->key.get());
    WritePem(caFile_, ca, nullptr);
}

TestCertificates::~TestCertificates() = default;

TestCertificates::Pair TestCertificates::Issue(const std::string& name, const std::string& subjectAltName,
                                               bool selfSigned)
{
    Key key = NewKey();
    X509* issuer = selfSigned ? nullptr : authority_->certificate.get();
    Certificate certificate = NewCertificate(name, key.get(), serial_++, issuer);
    X509* c = certificate.get();
    // A self-signed certificate serves as its own issuer in the extension context.
    AddExtension(c, issuer ? issuer : c, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(c, issuer ? issuer : c, NID_ext_key_usage, "serverAuth");
    AddExtension(c, issuer ? issuer : c, NID_subject_alt_name, subjectAltName);
    Sign(c, selfSigned ? key.get() : authority_->key.get());
    // Files are named after name: Issue("server", ...) writes folder/server.crt and
    // folder/server.key, and issuing the same name again overwrites them.
    const Pair pair{folder_ + "/" + name + ".crt", folder_ + "/" + name + ".key"};
    WritePem(pair.certificate, c, nullptr);
    WritePem(pair.key, nullptr, key.get());
    return pair;
}

} // namespace testsupport
