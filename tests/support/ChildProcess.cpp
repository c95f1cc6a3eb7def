/*
 * Starts a test's child program with an exact argument list and environment, stdin from the null
 * device, and stdout and stderr either inherited or appended to one file, then follows it until it
 * exits. Windows and POSIX each have their own Start, Running, Kill, destructor and
 * CurrentEnvironment; WaitForExit is shared and polls Running. The code treats a negative status_
 * as a child not yet reaped; Running stores the exit code there (or 128 plus the signal), and from
 * then on Running and Kill do nothing. A destructor kills and reaps a child that is still running.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/TestSupport.h"

#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <cwchar>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace testsupport {

namespace {
// The bound on reaping, both in the destructors and after a failed start.
const int kReapTimeoutMs = 10000;
// The X11 and Wayland variables a graphical child needs to reach the display; DisplayEnvironment
// copies only these.
const char* const kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
} // namespace

#ifdef _WIN32

namespace {
// The number of SIGKILL, which the C runtime of Windows does not name.
const int kKillSignal = 9;
// Kill ends the process with exit code 128 plus the signal, as POSIX reports a killed child, so
// Kill(9) reads back as 137 on both platforms.
const int kSignalStatusBase = 128;

// Two passes: the first call measures the wide length, the second fills the buffer. Empty input
// returns early without calling the API.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* wide, size_t count)
{
    if (count == 0)
        return std::string();
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// One argument of a command line, quoted so that the C runtime's parser gives it back unchanged:
// backslashes count only in front of a quote.
std::wstring Quoted(const std::wstring& argument)
{
    // An argument with no blank or quote passes through as it is; an empty one is still quoted as
    // "" so it keeps its place in the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote. Example: a\"b
        // gives "a\\\"b", which the parser reads back as a\"b.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

// A handle that the started program inherits, closed here when it goes.
class InheritedHandle
{
  public:
    // A failed CreateFileW returns INVALID_HANDLE_VALUE; it is turned into null so the destructor
    // and the startup info see a single "no handle" value.
    explicit InheritedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~InheritedHandle()
    {
        if (handle_)
            ::CloseHandle(handle_);
    }
    InheritedHandle(const InheritedHandle&) = delete;
    InheritedHandle& operator=(const InheritedHandle&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

// An inheritable copy of one of the test's own standard handles; none when it has none.
HANDLE InheritableCopy(DWORD which)
{
    // GetStdHandle gives null or INVALID_HANDLE_VALUE when there is no handle; both leave the copy
    // null. The duplicate is made inheritable whether or not the original is.
    const HANDLE own = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE)
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}
} // namespace

ChildProcess::~ChildProcess()
{
    // A child still running is terminated and given time to be reaped before its handle is closed.
    if (process_ && status_ < 0) {
        Kill(kKillSignal);
        WaitForExit(kReapTimeoutMs);
    }
    if (process_)
        ::CloseHandle(process_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment, const std::string& outputFile,
                         const std::string& workingFolder)
{
    // Refuses an empty argv, and a second start on an object that already has a process.
    if (argv.empty() || pid_ > 0)
        return false;
    std::wstring commandLine;
    for (const std::string& arg : argv) {
        if (!commandLine.empty())
            commandLine += L' ';
        commandLine += Quoted(Wide(arg));
    }
    // NAME=value strings, each ended by a null, and one more null after the last.
    std::wstring block;
    for (const auto& entry : environment) {
        block += Wide(entry.first + "=" + entry.second);
        block += L'\0';
    }
    // A block with no entries would otherwise hold only the final null; it needs two.
    if (environment.empty())
        block += L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child reads end-of-file from stdin.
    const InheritedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // With an output file, it is opened for appending (created if missing) and serves as stderr
    // too; the sharing flags let others read, write or delete it while the child writes.
    const InheritedHandle output(outputFile.empty()
                                     ? InheritableCopy(STD_OUTPUT_HANDLE)
                                     : ::CreateFileW(Wide(outputFile).c_str(), FILE_APPEND_DATA,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                     &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const InheritedHandle error(outputFile.empty() ? InheritableCopy(STD_ERROR_HANDLE) : nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = outputFile.empty() ? error.Get() : output.Get();
    PROCESS_INFORMATION info{};
    const std::wstring program = Wide(argv[0]);
    const std::wstring folder = Wide(workingFolder);
    // The program's own path, searched nowhere, as execve takes it.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<int>(info.dwProcessId);
    return true;
}

bool ChildProcess::Running()
{
    // A child never started or already reaped is reported as not running without asking the system
    // again.
    if (!process_ || status_ >= 0)
        return false;
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
        return true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    // An exception's code (0xC0000005 and the like) would otherwise read as negative: running.
    status_ = static_cast<int>(code & INT_MAX);
    return false;
}

void ChildProcess::Kill(int signal)
{
    // Does nothing once the exit code has been recorded.
    if (process_ && status_ < 0)
        ::TerminateProcess(process_, static_cast<UINT>(kSignalStatusBase + signal));
}

std::map<std::string, std::string> CurrentEnvironment()
{
    std::map<std::string, std::string> result;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (!block)
        return result;
    // The block is a run of null-terminated strings that ends at an empty one.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::string text = Utf8(entry, std::wcslen(entry));
        // Names of the current folder of each drive begin with "=" ("=C:=C:\\games").
        const size_t equals = text.find('=', 1);
        if (equals != std::string::npos)
            result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    ::FreeEnvironmentStringsW(block);
    return result;
}

#else

namespace {
const int kExecFailedStatus = 127;

// Xlib reads $HOME/.Xauthority when XAUTHORITY is not set.
void NameImpliedAuthority(std::map<std::string, std::string>& environment)
{
    // Only fills XAUTHORITY when it is absent, HOME is set and the file is readable.
    // DisplayEnvironment passes on XAUTHORITY but not HOME, so a child could not find this file by
    // itself.
    if (environment.count("XAUTHORITY") || !environment.count("HOME"))
        return;
    const std::string implied = environment["HOME"] + "/.Xauthority";
    if (::access(implied.c_str(), R_OK) == 0)
        environment["XAUTHORITY"] = implied;
}
} // namespace

ChildProcess::~ChildProcess()
{
    // A running child gets SIGKILL and is reaped, so no process outlives the object.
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
    // execve needs both arrays to end with a null pointer.
    args.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& entry : environment)
        pairs.push_back(entry.first + "=" + entry.second);
    std::vector<char*> env;
    for (std::string& pair : pairs)
        env.push_back(pair.data());
    env.push_back(nullptr);

    int pipeFds[2];
    // A close-on-exec pipe reports failure: after a successful execve the write end closes with no
    // data, so the parent reads 0; on failure the child writes its errno first.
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
            // Only the child's descriptors change. stdout and stderr both append to the file; if
            // it cannot be opened, the inherited ones stay.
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
        // A working folder that cannot be entered is reported through the pipe in the same way as
        // a failed exec.
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
            ::_exit(kExecFailedStatus);
        }
        ::execve(args[0], args.data(), env.data());
        // Reached only when execve fails.
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(kExecFailedStatus);
    }
    ::close(pipeFds[1]);
    // Blocks until the child has either exec'd or written an errno; a read cut short by a signal
    // is retried.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(pipeFds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // The pid is kept even on failure so WaitForExit can reap the child that exited with 127.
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
        // A killed child reads as 128 plus its signal; SIGKILL gives 137.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    // When waitpid fails (-1), this returns not running but leaves status_ negative.
    return done == 0;
}

void ChildProcess::Kill(int signal)
{
    if (pid_ > 0 && status_ < 0)
        ::kill(pid_, signal);
}

std::map<std::string, std::string> CurrentEnvironment()
{
    std::map<std::string, std::string> result;
    // Each entry is NAME=value, split at its first '='.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    NameImpliedAuthority(result);
    return result;
}

#endif

bool ChildProcess::WaitForExit(int timeoutMs)
{
    // True when Running turned false before timeoutMs passed.
    return PumpUntil([this] { return !Running(); }, timeoutMs);
}

std::map<std::string, std::string> DisplayEnvironment()
{
    // Variables the test itself lacks are left out, not set to empty.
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
