#include "tests/support/ChildProcess.h"

#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testsupport {

namespace {
const int kReapTimeoutMs = 10000;
const int kExecFailedStatus = 127;
const char* const kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};

// Xlib reads $HOME/.Xauthority when XAUTHORITY is not set.
void NameImpliedAuthority(std::map<std::string, std::string>& environment)
{
    if (environment.count("XAUTHORITY") || !environment.count("HOME"))
        return;
    const std::string implied = environment["HOME"] + "/.Xauthority";
    if (::access(implied.c_str(), R_OK) == 0)
        environment["XAUTHORITY"] = implied;
}
} // namespace

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        WaitForExit(kReapTimeoutMs);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment, const std::string& outputFile,
                         const std::string& workingFolder)
{
    if (argv.empty() || pid_ > 0)
        return false;
    // Prepared before fork: the child only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& entry : environment)
        pairs.push_back(entry.first + "=" + entry.second);
    std::vector<char*> env;
    for (std::string& pair : pairs)
        env.push_back(pair.data());
    env.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (!outputFile.empty()) {
            const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
                ::close(out);
            }
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::close(devNull);
        }
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
            ::_exit(kExecFailedStatus);
        }
        ::execve(args[0], args.data(), env.data());
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(kExecFailedStatus);
    }
    ::close(pipeFds[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(pipeFds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    pid_ = pid;
    if (got > 0) {
        WaitForExit(kReapTimeoutMs);
        return false;
    }
    return true;
}

bool ChildProcess::Running()
{
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    return done == 0;
}

bool ChildProcess::WaitForExit(int timeoutMs)
{
    return PumpUntil([this] { return !Running(); }, timeoutMs);
}

void ChildProcess::Kill(int signal)
{
    if (pid_ > 0 && status_ < 0)
        ::kill(pid_, signal);
}

std::map<std::string, std::string> CurrentEnvironment()
{
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    NameImpliedAuthority(result);
    return result;
}

std::map<std::string, std::string> DisplayEnvironment()
{
    const std::map<std::string, std::string> current = CurrentEnvironment();
    std::map<std::string, std::string> result;
    for (const char* name : kDisplayVariables) {
        const auto found = current.find(name);
        if (found != current.end())
            result.insert(*found);
    }
    return result;
}

} // namespace testsupport
