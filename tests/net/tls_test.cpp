// TLS against a server whose certificate is made when the test runs. This program is built with
// its CA file setting naming a file the test writes (BRISKO_TEST_CA_FILE): connections must be
// verified against that file, never accepted blindly.
#include "download/CURLer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The body the server sends for /document.xml, so a successful fetch must return exactly these 15
// bytes, and the content length must be reported as 15.
const char* const kBody = "served over TLS";
// Upper bound, in milliseconds, on how long the constructor pumps events waiting for the listen
// loop to report that it is running.
const int kStartWaitMs = 10000;

// One HTTPS server on 127.0.0.1 with the given certificate.
class TlsServer
{
  public:
    // Registers the one route, binds to a free port on loopback, and only then starts listening on
    // its own thread, so the port is known before any request is made.
    explicit TlsServer(const testsupport::TestCertificates::Pair& pair)
        : server_(pair.certificate.c_str(), pair.key.c_str())
    {
        server_.Get("/document.xml", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kBody, "text/xml");
        });
        // bind_to_any_port returns the chosen port, or a non-positive value on failure, which
        // IsValid then reports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        testsupport::PumpUntil([this] { return server_.is_running(); }, kStartWaitMs);
    }
    // stop() must come before join(): it makes listen_after_bind return, and without it the join
    // would block forever.
    ~TlsServer()
    {
        server_.stop();
        thread_.join();
    }
    bool IsValid() const { return server_.is_valid() && port_ > 0; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/document.xml"; }

  private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

class TlsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The CA file's folder may not exist yet, and TestCertificates writes the authority's
        // certificate at that path.
        fs::create_directories(fs::path(BRISKO_TEST_CA_FILE).parent_path());
        certificates_ = std::make_unique<testsupport::TestCertificates>(temp_.File(""), BRISKO_TEST_CA_FILE);
    }
    // Removing the CA file after each test means a later test cannot pass against an authority
    // left over from an earlier one.
    void TearDown() override { fs::remove(BRISKO_TEST_CA_FILE); }

    testsupport::TempDir temp_;
    std::unique_ptr<testsupport::TestCertificates> certificates_;
};

TEST_F(TlsTest, CertificateOfTheConfiguredAuthorityIsAccepted)
{
    // Issued for the address the client dials, so both the chain and the name check should pass
    // against the configured CA file.
    TlsServer server(certificates_->Issue("loopback", "IP:127.0.0.1"));
    ASSERT_TRUE(server.IsValid());
    CURLer curler;
    std::vector<char> buffer;
    ASSERT_NO_THROW(curler.FetchToMemory(wxString(server.Url()), buffer));
    EXPECT_EQ(std::string(buffer.data()), kBody);
    EXPECT_EQ(curler.GetContentLength(wxString(server.Url())),
              static_cast<double>(std::string(kBody).size()));
}

// The failure the transfer manager reports for a certificate that does not verify.
TEST_F(TlsTest, SelfSignedAndOtherNameCertificatesAreRefused)
{
    const std::string kRefused =
        "Invalid code of http accessor : SSL peer certificate or SSH remote key was not OK[60]";
    struct Case
    {
        const char* what;
        testsupport::TestCertificates::Pair pair;
    };
    // One certificate that does not chain to the configured authority, and one that does but names
    // another host, so that the IP the client dials is not covered.
    const Case cases[] = {
        {"self-signed", certificates_->Issue("self-signed", "IP:127.0.0.1", true)},
        {"another name", certificates_->Issue("other-name", "DNS:other.test")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsServer server(c.pair);
        ASSERT_TRUE(server.IsValid());
        CURLer curler;
        std::vector<char> buffer;
        // A fetch that returns normally is itself the failure; a refused one must throw with
        // exactly the message of the transfer manager.
        try {
            curler.FetchToMemory(wxString(server.Url()), buffer);
            ADD_FAILURE() << "the document was fetched";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), kRefused);
        }
        // The capture starts only after the fetch, so the single expected error line comes from
        // the content-length probe, which returns 0 instead of throwing.
        testsupport::LogCapture log;
        EXPECT_EQ(curler.GetContentLength(wxString(server.Url())), 0.0);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"[E] " + kRefused});
    }
}

} // namespace
