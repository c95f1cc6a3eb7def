// The built program started as a real process against the loopback test server, under the
// test display. Message boxes are observed at the toolkit: the preloaded dialog answerer
// writes each GTK message dialog (type, title, text) to a file and answers it, so the program
// runs unchanged; its windows are found by process id with xdotool.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

// Upper bound for the program to start, show a window or exit, and for each xdotool run.
const int kStartMs = 30000;
// How long SetUp keeps retrying the fixed port before the test fails.
const int kServerWaitMs = 60000;
// WorkFolder hashes this base together with a configuration path to predict the program's work
// folder.
const std::string kBase = "http://127.0.0.1:" + std::to_string(BRISKO_TEST_PORT);
const std::string kQuorlanConfig = "/installer/Quorlan/config/brsk_ex_quorlan.xml";
const std::string kQuorlanLanguage = "/installer/Quorlan/config/brsk_ex_multi_lang.xml";
const std::string kTessalyConfig = "/config/brsk_ex_tsl.xml";
const std::string kTessalyLanguage = "/config/brsk_ex_multi_lang.xml";
// The fixed box text shown when no language text is available. The day log keeps only the part
// before "\r\n".
const std::string kStartFailure =
    "An unknown error occurred during initialization. \r\nPlease restart the downloader.";
// The first line of that text, as the day log keeps it.
const std::string kStartFailureRecord = "An unknown error occurred during initialization.";
// Every start-up that ends after a box it showed.
const int kFailureStatus = 1;
// Base URL of the untrusted build, served over TLS by UntrustedServer.
const std::string kTlsBase = "https://127.0.0.1:" + std::to_string(BRISKO_TEST_TLS_PORT);

// GTK message types.
const int kInfo = 0;
const int kError = 3;

struct Dialog
{
    int type;
    std::string title;
    std::string text;
};

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Undoes the answerer's escaping of one field: \n, \r and \t become control characters, and any
// other escaped character stands for itself. For example, "a\\tb" turns into "a", a tab, then "b".
// A lone backslash at the end is kept.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char c = field[++i];
            text += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Lowercase hex of the SHA-1 digest, two digits per byte, which gives 40 characters.
std::string Sha1Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// With withInit false, E_INIT is left out, so the program shows the key itself as "${E_INIT}".
std::string LanguageDocument(bool withInit)
{
    std::string messages;
    if (withInit)
        messages += "<msg id=\"E_INIT\">Start-up failed (test)</msg>";
    messages += "<msg id=\"E_RERUN\">Already running (test)</msg>"
                "<msg id=\"E_DOWNLOAD\">A newer downloader is needed (test)</msg>"
                "<msg id=\"E_UNEXPECTED\">Unexpected (test)</msg>";
    // Both blocks, so the test does not depend on the language the machine reports.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multilang>"
           "<lang code=\"en\">" +
           messages + "</lang><lang code=\"ko\">" + messages + "</lang></multilang>\n";
}

// A minimal configuration whose patch version is the given text; its one file points at the
// loopback server.
std::string ConfigDocument(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>"
           "<patch version=\"" +
           version +
           "\"/>"
           "<window id=\"main\" title=\"Start-up test\"/>"
           "<files><file group=\"game\" url=\"" +
           kBase +
           "/files/game.bin\" hash=\"16\" id=\"game\"/></files>"
           "</config>\n";
}

class StartupTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!testsupport::HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        if (!fs::exists("/usr/bin/xdotool"))
            FAIL() << "xdotool is not installed: run scripts/install-deps.sh";
        if (!fs::exists(kAnswerer))
            FAIL() << "dialog answerer not built (build the whole tree): " << kAnswerer;
        // Another test run on this machine may hold the fixed port for a while.
        testsupport::PumpUntil(
            [&] {
                try {
                    // A bind failure throws; the exception is swallowed so PumpUntil retries until
                    // kServerWaitMs runs out.
                    server = std::make_unique<testsupport::TestServer>(BRISKO_TEST_PORT);
                } catch (const std::exception&) {
                }
                return server != nullptr;
            },
            kServerWaitMs);
        ASSERT_TRUE(server) << "port " << BRISKO_TEST_PORT << " stayed busy";
        fs::create_directories(Home());
    }

    std::string Home() const { return temp.File("home"); }
    std::string DataHome() const { return temp.File("home/.local/share"); }
    std::string WorkFolder(const std::string& configPath, const std::string& base = kBase) const
    {
        // Predicts the program's work folder: under the data home, in a folder named by the SHA-1
        // of base plus configuration path. Two builds with different configuration URLs therefore
        // get different folders.
        return DataHome() + "/Orvane/brisko/" + Sha1Hex(base + configPath);
    }

    void Serve(const std::string& path, const std::string& content)
    {
        server->AddFile(path, content, "text/xml");
    }

    std::unique_ptr<testsupport::ChildProcess> Launch(const std::string& build,
                                                      const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> environment = testsupport::DisplayEnvironment();
        // std::map::insert does not replace a key already present, so a variable of the same name
        // from DisplayEnvironment keeps its value.
        environment.insert({
            {"PATH", "/usr/bin:/bin"},
            {"HOME", Home()},
            {"XDG_CONFIG_HOME", Home() + "/.config"},
            {"XDG_CACHE_HOME", Home() + "/.cache"},
            {"LANG", "en_US.UTF-8"},
            {"NO_AT_BRIDGE", "1"},
            {"LD_PRELOAD", kAnswerer},
            {"BRISKO_DIALOG_LOG", temp.File("dialogs.txt")},
        });
        // Sanitizer settings of the test run apply to the program as well; the preloaded answerer
        // comes before a sanitizer runtime, which must not refuse that.
        for (const auto& entry : testsupport::CurrentEnvironment())
            if (EndsWith(entry.first, "SAN_OPTIONS"))
                environment[entry.first] = entry.second;
        // operator[] creates an empty entry when ASAN_OPTIONS is absent, so the value may begin
        // with a colon.
        environment["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
        for (const auto& entry : extra)
            environment[entry.first] = entry.second;
        auto child = std::make_unique<testsupport::ChildProcess>();
        const std::string program = std::string(BRISKO_BINARY_DIR) + "/test-programs/" + build + "/brisko";
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(child->Start({program}, environment, temp.File("program-output.txt"))) << program;
        return child;
    }

    // Each line written by the answerer holds the type, title and text, separated by tabs. Lines
    // with fewer than three fields are skipped.
    std::vector<Dialog> Dialogs() const
    {
        std::vector<Dialog> dialogs;
        std::istringstream lines(testsupport::ReadFile(temp.File("dialogs.txt")));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string field;
            while (std::getline(parts, field, '\t'))
                fields.push_back(field);
            if (fields.size() >= 3)
                dialogs.push_back({std::stoi(fields[0]), Unescape(fields[1]), Unescape(fields[2])});
        }
        return dialogs;
    }

    // Exit status after the program ended by itself.
    int ExitStatus(testsupport::ChildProcess& child)
    {
        // A hang is reported but does not abort the test, so the output still appears in the
        // message.
        EXPECT_TRUE(child.WaitForExit(kStartMs)) << Output();
        return child.ExitStatus();
    }

    // True once the program shows a window; false when it ended or nothing showed in time.
    bool ShowsWindow(testsupport::ChildProcess& child)
    {
        // The predicate also returns true once the child has ended, which stops the wait early.
        // The final Running check turns that case into false. An xdotool run that fails only makes
        // this round false.
        return testsupport::PumpUntil(
                   [&] {
                       if (!child.Running())
                           return true;
                       testsupport::ChildProcess search;
                       const std::string out = temp.File("xdotool.txt");
                       // Removed each round so that an earlier round's output is not read again.
                       fs::remove(out);
                       if (!search.Start({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                                          std::to_string(child.Pid())},
                                         testsupport::CurrentEnvironment(), out) ||
                           !search.WaitForExit(kStartMs))
                           return false;
                       return !testsupport::ReadFile(out).empty();
                   },
                   kStartMs) &&
               child.Running();
    }

    // The visible windows of the program, as X window ids.
    std::vector<unsigned long> WindowsOf(testsupport::ChildProcess& child)
    {
        std::vector<unsigned long> windows;
        testsupport::ChildProcess search;
        const std::string out = temp.File("xdotool-windows.txt");
        if (!search.Start(
                {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(child.Pid())},
                testsupport::CurrentEnvironment(), out) ||
            !search.WaitForExit(kStartMs))
            return windows;
        std::istringstream lines(testsupport::ReadFile(out));
        std::string line;
        // xdotool prints one decimal window id per line.
        while (std::getline(lines, line))
            if (!line.empty())
                windows.push_back(std::stoul(line));
        return windows;
    }

    // Both parts of a window's class (WM_CLASS), as the X server holds them.
    static std::pair<std::string, std::string> WindowClass(unsigned long window)
    {
        std::pair<std::string, std::string> parts;
        // Opens its own display connection from DISPLAY, so the method needs no fixture state.
        // XGetClassHint hands out strings that must be released with XFree.
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return parts;
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            parts = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        XCloseDisplay(display);
        return parts;
    }

    std::vector<std::string> LogFiles() const
    {
        std::vector<std::string> logs;
        if (fs::exists(Home()))
            for (const auto& entry : fs::recursive_directory_iterator(Home()))
                if (entry.path().extension() == ".log")
                    logs.push_back(entry.path().string());
        return logs;
    }

    std::string Output() const
    {
        return "program output:\n" + testsupport::ReadFile(temp.File("program-output.txt"));
    }

    const std::string kAnswerer = std::string(BRISKO_BINARY_DIR) + "/test-programs/brisko_dialog_answerer.so";
    testsupport::TempDir temp;
    std::unique_ptr<testsupport::TestServer> server;
};

// Only the configuration is served, so the language document gets a 404 and the fixed English text
// is shown. The log record's detail number is 0 for this step.
TEST_F(StartupTest, UnreachableLanguageDocumentShowsTheFixedTextWithItsCauseAndLogsIt)
{
    Serve(kQuorlanConfig, ConfigDocument("1.0"));
    auto program = Launch("quorlan");
    EXPECT_EQ(ExitStatus(*program), kFailureStatus);
    const std::vector<Dialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u) << Output();
    EXPECT_EQ(dialogs[0].type, kError);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].text, kStartFailure + "\n\nThe server does not have the document (HTTP status 404).");
    const std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(fs::path(logs[0]).parent_path(), fs::path(WorkFolder(kQuorlanConfig)));
    const std::string log = testsupport::ReadFile(logs[0]);
    // The log holds exactly one record: a six-digit date with the time, the first line of the box
    // text, then one indented detail line.
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{6} \d{2}:\d{2}:\d{2}\[E\] An unknown error occurred during initialization\.
 detail\(0\) : Unexpected http status code of http accessor \[404\]
)"))) << log;
}

// The language document is served but the configuration is not, so the box uses the E_INIT text
// and the detail line names step 3.
TEST_F(StartupTest, UnreachableConfigurationShowsInitAndLogsTheStep)
{
    Serve(kQuorlanLanguage, LanguageDocument(true));
    auto program = Launch("quorlan");
    EXPECT_EQ(ExitStatus(*program), kFailureStatus);
    const std::vector<Dialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u) << Output();
    EXPECT_EQ(dialogs[0].type, kError);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].text, "Start-up failed (test)\n\nThe server does not have the document (HTTP status 404).");

    const std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(fs::path(logs[0]).parent_path(), fs::path(WorkFolder(kQuorlanConfig)));
    // The day log is named by its date.
    EXPECT_TRUE(
        std::regex_match(fs::path(logs[0]).filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));
    const std::string log = testsupport::ReadFile(logs[0]);
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{6} \d{2}:\d{2}:\d{2}\[E\] Start-up failed \(test\)
 detail\(3\) : Fail to get game configuration information\. : Unexpected http status code of http accessor \[404\]
)"))) << log;
}

TEST_F(StartupTest, MissingInitTextShowsTheKeyInBraces)
{
    Serve(kQuorlanLanguage, LanguageDocument(false));
    auto program = Launch("quorlan");
    EXPECT_EQ(ExitStatus(*program), kFailureStatus);
    const std::vector<Dialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u) << Output();
    EXPECT_EQ(dialogs[0].text, "${E_INIT}\n\nThe server does not have the document (HTTP status 404).");
    const std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(testsupport::ReadFile(logs[0]).find("[E] ${E_INIT}\n detail(3) : "), std::string::npos);
}

// Both versions above 1.0 end with an info box. Each run appends one record to the same day log,
// so the log has two after the loop.
TEST_F(StartupTest, ConfigurationVersionAboveOneEndsWithANotice)
{
    Serve(kQuorlanLanguage, LanguageDocument(true));
    for (const char* version : {"1.5", "2"}) {
        SCOPED_TRACE(version);
        // The dialog file is removed each round, so Dialogs sees only that run's box. The log is
        // kept and gathers both records.
        fs::remove(temp.File("dialogs.txt"));
        Serve(kQuorlanConfig, ConfigDocument(version));
        auto program = Launch("quorlan");
        EXPECT_EQ(ExitStatus(*program), kFailureStatus);
        const std::vector<Dialog> dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u) << Output();
        EXPECT_EQ(dialogs[0].type, kInfo);
        EXPECT_EQ(dialogs[0].title, "Notice");
        EXPECT_EQ(dialogs[0].text, "A newer downloader is needed (test)");
    }
    const std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = testsupport::ReadFile(logs[0]);
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"((\d{6} \d{2}:\d{2}:\d{2}\[E\] A newer downloader is needed \(test\)
){2})")))
        << log;
}

// Versions at or below 1.0, an empty version and text that is not a number all open the window.
// Each program is killed once its window is seen.
TEST_F(StartupTest, SupportedConfigurationVersionsReachTheWindow)
{
    Serve(kQuorlanLanguage, LanguageDocument(true));
    for (const char* version : {"1.0", "1.00", "0.9", "", "abc"}) {
        SCOPED_TRACE(std::string("version \"") + version + "\"");
        Serve(kQuorlanConfig, ConfigDocument(version));
        auto program = Launch("quorlan");
        EXPECT_TRUE(ShowsWindow(*program)) << Output();
        program->Kill(SIGKILL);
        ASSERT_TRUE(program->WaitForExit(kStartMs));
    }
    EXPECT_TRUE(Dialogs().empty());
}

TEST_F(StartupTest, SecondCopyIsRefusedOtherBuildRunsBesideAndKillFreesTheLock)
{
    Serve(kQuorlanLanguage, LanguageDocument(true));
    Serve(kQuorlanConfig, ConfigDocument("1.0"));
    Serve(kTessalyLanguage, LanguageDocument(true));
    Serve(kTessalyConfig, ConfigDocument("1.0"));

    auto first = Launch("quorlan");
    ASSERT_TRUE(ShowsWindow(*first)) << Output();
    const std::string workFolder = WorkFolder(kQuorlanConfig);
    // Snapshot of every file in the first copy's work folder, compared after the refused start.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(workFolder))
        before[entry.path().string()] = testsupport::ReadFile(entry.path().string());

    auto second = Launch("quorlan");
    EXPECT_EQ(ExitStatus(*second), kFailureStatus);
    const std::vector<Dialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u) << Output();
    EXPECT_EQ(dialogs[0].type, kInfo);
    // The refusal uses the info message type, yet its title is "Error".
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].text, "Already running (test)");
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(workFolder))
        after[entry.path().string()] = testsupport::ReadFile(entry.path().string());
    EXPECT_EQ(after, before) << "the refused copy touched the work folder";

    // Another configuration path gives another work folder, so this build does not meet the first
    // copy's lock.
    auto other = Launch("tessaly");
    EXPECT_TRUE(ShowsWindow(*other)) << "a build with another configuration URL runs beside it\n" << Output();
    EXPECT_TRUE(fs::is_directory(WorkFolder(kTessalyConfig)));

    // SIGKILL gives the first copy no chance to clean up, so the third start shows the lock ends
    // with its holder.
    first->Kill(SIGKILL);
    ASSERT_TRUE(first->WaitForExit(kStartMs));
    auto third = Launch("quorlan");
    EXPECT_TRUE(ShowsWindow(*third)) << "the lock died with its holder\n" << Output();
    // Still one dialog, the second copy's refusal; the third start added none.
    EXPECT_EQ(Dialogs().size(), 1u);
}

TEST_F(StartupTest, WorkFolderThatCannotBeCreatedStillStartsWithoutALog)
{
    Serve(kQuorlanLanguage, LanguageDocument(true));
    Serve(kQuorlanConfig, ConfigDocument("1.0"));
    // A regular file where a folder is needed makes the creation of anything under this
    // XDG_DATA_HOME fail.
    testsupport::WriteFile(temp.File("blocker"), "a file where a folder is needed");
    auto program = Launch("quorlan", {{"XDG_DATA_HOME", temp.File("blocker/data")}});
    EXPECT_TRUE(ShowsWindow(*program)) << Output();
    EXPECT_TRUE(Dialogs().empty()) << "records of a log that cannot be opened are not shown to the user: "
                                   << (Dialogs().empty() ? ""
                                                         : Dialogs()[0].title + " / " + Dialogs()[0].text);
    EXPECT_TRUE(LogFiles().empty());
}

// An HTTPS server on the fixed port of the untrusted build, with a certificate that the build's
// CA file does not vouch for; it would serve both documents if the certificate were taken.
class UntrustedServer
{
  public:
    // bind_to_port fails when the port is already taken. In that case no listening thread starts
    // and Running reports false. The constructor waits until the server runs or the bind has
    // failed.
    UntrustedServer(const testsupport::TestCertificates::Pair& pair, const std::string& language,
                    const std::string& config)
        : server_(pair.certificate.c_str(), pair.key.c_str())
    {
        server_.Get(kQuorlanLanguage, [language](const httplib::Request&, httplib::Response& response) {
            response.set_content(language, "text/xml");
        });
        server_.Get(kQuorlanConfig, [config](const httplib::Request&, httplib::Response& response) {
            response.set_content(config, "text/xml");
        });
        bound_ = server_.bind_to_port("127.0.0.1", BRISKO_TEST_TLS_PORT);
        if (bound_)
            thread_ = std::thread([this] { server_.listen_after_bind(); });
        testsupport::PumpUntil([this] { return !bound_ || server_.is_running(); }, kStartMs);
    }
    ~UntrustedServer()
    {
        // stop makes listen_after_bind return, so the join below can finish.
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    bool Running() { return bound_ && server_.is_running(); }

  private:
    httplib::SSLServer server_;
    bool bound_ = false;
    std::thread thread_;
};

// The log detail for a curl transfer failure: curl's message, then the numeric code in brackets.
std::string TransferText(CURLcode code)
{
    return std::string("Invalid code of http accessor : ") + curl_easy_strerror(code) + "[" +
           std::to_string(static_cast<int>(code)) + "]";
}

// Start-up failures whose cause the player can act on: the box keeps its text and names the
// cause in a second paragraph, the day log of the build's work folder has the step and the
// transfer manager's text, and the program ends with the failure status.
TEST_F(StartupTest, FailedDocumentFetchesNameTheirCauseInTheBoxAndTheLog)
{
    // The CA file's folder is created before TestCertificates writes to the build's fixed CA path.
    fs::create_directories(fs::path(BRISKO_STARTUP_CA_FILE).parent_path());
    testsupport::TestCertificates certificates(temp.File(""), BRISKO_STARTUP_CA_FILE);
    UntrustedServer untrusted(certificates.Issue("self-signed", "IP:127.0.0.1", true), LanguageDocument(true),
                              ConfigDocument("1.0"));
    ASSERT_TRUE(untrusted.Running()) << "port " << BRISKO_TEST_TLS_PORT;
    Serve(kQuorlanLanguage, LanguageDocument(true));

    struct Case
    {
        const char* what;
        const char* build;
        std::string base;
        std::string box;
        int step;
        std::string detail;
    };
    const std::string kInit = "Start-up failed (test)";
    const Case cases[] = {
        {"untrusted certificate", "untrusted", kTlsBase, kStartFailure + "\n\nThe server's certificate is not trusted.",
         0, TransferText(CURLE_PEER_FAILED_VERIFICATION)},
        {"host not found", "unresolved", BRISKO_UNRESOLVED_BASE,
         kStartFailure + "\n\nThe server's name could not be found. Check the internet connection.", 0,
         TransferText(CURLE_COULDNT_RESOLVE_HOST)},
        {"configuration not found", "quorlan", kBase,
         kInit + "\n\nThe server does not have the document (HTTP status 404).", 3,
         "Fail to get game configuration information. : Unexpected http status code of http accessor [404]"},
        // Last: the loopback server stops for it.
        {"connection refused", "quorlan", kBase, kStartFailure + "\n\nThe server refused the connection.", 0,
         TransferText(CURLE_COULDNT_CONNECT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home for each case, so LogFiles finds only that case's log.
        fs::remove_all(Home());
        fs::create_directories(Home());
        fs::remove(temp.File("dialogs.txt"));
        // Only the connection-refused case combines step 0 with the loopback base. The server
        // stops there and stays stopped, which is why that case comes last.
        if (c.step == 0 && c.base == kBase)
            server->Stop();
        auto program = Launch(c.build);
        EXPECT_EQ(ExitStatus(*program), kFailureStatus) << Output();
        const std::vector<Dialog> dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u) << Output();
        EXPECT_EQ(dialogs[0].type, kError);
        EXPECT_EQ(dialogs[0].title, "Error");
        EXPECT_EQ(dialogs[0].text, c.box);

        const std::vector<std::string> logs = LogFiles();
        ASSERT_EQ(logs.size(), 1u) << Output();
        // The work folder is derived from the case's base, so each build logs to its own folder.
        EXPECT_EQ(fs::path(logs[0]).parent_path(), fs::path(WorkFolder(kQuorlanConfig, c.base)));
        const std::string log = testsupport::ReadFile(logs[0]);
        // A step-0 record starts with the first line of the fixed text; other steps start with the
        // E_INIT text. Then comes "detail(step)" and the detail text.
        const std::string record = (c.step == 0 ? kStartFailureRecord : kInit) + "\n detail(" +
                                   std::to_string(c.step) + ") : " + c.detail + "\n";
        EXPECT_TRUE(EndsWith(log, "[E] " + record)) << log;
    }
}

// Docks find the window's application entry by the window class and show the progress the
// launcher-entry signal names on it: while a download can run, the entry named by the signal
// exists and its StartupWMClass is the window's class; the install that completes removes it.
TEST_F(StartupTest, LauncherProgressNamesAnEntryOnDiskThatTheWindowClassMatches)
{
    testsupport::PrivateBus bus(false);
    ASSERT_TRUE(bus.Error().empty()) << bus.Error();
    // A game of one file, a script the installation starts; four of its bytes are on disk and
    // recorded, so the window opens with the resume button and the progress so far.
    const std::string game = "#!/bin/sh\nexit 0";
    const std::string fileUrl = kBase + "/files/game.bin";
    server->AddFile("/files/game.bin", game, "application/octet-stream");
    Serve(kQuorlanLanguage, LanguageDocument(true));
    Serve(kQuorlanConfig,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><patch version=\"1.0\"/>"
          "<window id=\"main\" title=\"Entry test\"><ctrl id=\"resume\">Resume</ctrl></window>"
          "<files><file group=\"game\" url=\"" +
              fileUrl +
              "\" hash=\"16\" id=\"game\"/></files>"
              "<actions><action type=\"execute\" target=\"game.bin\"/></actions></config>\n");
    const std::string installFolder = Home() + "/Games/Entry test";
    // Four of the game's sixteen bytes are on disk, and the resume record below says four are
    // downloaded, so the window opens ready to resume.
    testsupport::WriteFile(installFolder + "/game.bin", game.substr(0, 4));
    testsupport::WriteFile(
        WorkFolder(kQuorlanConfig) + "/resumer.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resume>\n <download_dir>" + installFolder +
            "</download_dir>\n <resume_file group=\"game\" url=\"" + fileUrl +
            "\" hash=\"16\" id=\"game\" file_size=\"16\" downloaded_size=\"4\"/>\n</resume>\n");

    auto program = Launch("quorlan", {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    ASSERT_TRUE(ShowsWindow(*program)) << Output();
    // Waits for the first launcher-entry update sent on the private bus.
    ASSERT_TRUE(bus.WaitForUpdates(1, kStartMs)) << Output();
    const std::string uri = bus.Updates()[0].uri;
    const std::string prefix = "application://";
    // rfind with position 0 succeeds only at the start, so this checks the prefix.
    ASSERT_EQ(uri.rfind(prefix, 0), 0u) << uri;
    EXPECT_GT(bus.Updates()[0].progress, 0.0);
    EXPECT_TRUE(bus.Updates()[0].visible);

    const std::string entryPath = DataHome() + "/applications/" + uri.substr(prefix.size());
    ASSERT_TRUE(fs::is_regular_file(entryPath)) << entryPath;
    const std::string entry = testsupport::ReadFile(entryPath);
    std::smatch windowClass;
    ASSERT_TRUE(std::regex_search(entry, windowClass, std::regex("\nStartupWMClass=([^\n]*)\n"))) << entry;
    // The entry's file name is the window class followed by ".desktop".
    EXPECT_EQ(windowClass[1].str() + ".desktop", uri.substr(prefix.size()));
    EXPECT_NE(entry.find("\nExec=\"" + std::string(BRISKO_BINARY_DIR) + "/test-programs/quorlan/brisko\"\n"),
              std::string::npos)
        << entry;

    const std::vector<unsigned long> windows = WindowsOf(*program);
    ASSERT_FALSE(windows.empty());
    // Every visible window must have both res_name and res_class equal to StartupWMClass.
    for (const unsigned long window : windows)
        EXPECT_EQ(WindowClass(window), std::make_pair(windowClass[1].str(), windowClass[1].str()));

    // Resuming installs the game; then the entry goes, with the resume record.
    testsupport::ChildProcess click;
    // Clicks a fixed point in the first window, where the resume control is expected to be.
    ASSERT_TRUE(click.Start(
        {"/usr/bin/xdotool", "mousemove", "--window", std::to_string(windows[0]), "530", "398", "click", "1"},
        testsupport::CurrentEnvironment()));
    ASSERT_TRUE(click.WaitForExit(kStartMs));
    // The program ends by itself with status 0 once the installation completes.
    EXPECT_EQ(ExitStatus(*program), 0) << Output();
    EXPECT_EQ(testsupport::ReadFile(installFolder + "/game.bin"), game);
    EXPECT_FALSE(fs::exists(WorkFolder(kQuorlanConfig) + "/resumer.xml"));
    // The launcher entry is removed after the install, along with the resume record.
    EXPECT_FALSE(fs::exists(entryPath));
    EXPECT_TRUE(Dialogs().empty());
}

} // namespace
