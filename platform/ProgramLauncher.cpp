/*
 * Starts a program, or opens any other file through the desktop opener, as a fully detached
 * process. Start chooses between the two. For a program inside the install folder, MakeRunnable
 * first adds the owner's execute bit. Spawn forks a middle process that forks again and exits, so
 * the program has no parent of ours. A close-on-exec pipe carries the errno of a failed fork,
 * chdir or exec back to Spawn, and a successful exec closes it. Failure texts are left in
 * lastError_.
 */
#include "platform/ProgramLauncher.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kDefaultOpener = "xdg-open";
const char* const kFallbackSearchPath = "/usr/local/bin:/usr/bin:/bin";
const char* const kNullDevice = "/dev/null";
const std::array<unsigned char, 4> kElfMagic = {0x7f, 'E', 'L', 'F'};
const char kShebang[] = {'#', '!'};
const int kFirstInheritedFd = 3;
const int kExecFailedStatus = 127;

// Closes the descriptor on every way out, unless it was already handed over.
class Descriptor
{
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd)
    {
        Close();
        fd_ = fd;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

std::string Bytes(const wxString& text)
{
    return std::string(static_cast<const char*>(text.fn_str()));
}

wxString ErrorText(int error)
{
    return wxSysErrorMsgStr(static_cast<unsigned long>(error));
}

bool IsInside(const wxString& path, const wxString& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    // Both sides are resolved through links and ".." first; a path that does not exist fails.
    const std::filesystem::path file = std::filesystem::canonical(Bytes(path), error);
    if (error)
        return false;
    const std::filesystem::path root = std::filesystem::canonical(Bytes(folder), error);
    if (error)
        return false;
    // The folder gets a trailing separator, so /opt/app admits /opt/app/bin/x but not
    // /opt/application/x; the root already ends in one. The strict size test leaves out the folder
    // itself.
    const std::string prefix = root == root.root_path() ? root.string() : root.string() + "/";
    const std::string candidate = file.string();
    return candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
}

// A bare command name is resolved before forking, since the child may only make
// async-signal-safe calls.
wxString FindCommand(const wxString& command)
{
    // Names with a slash are used as they stand. An empty or unset PATH falls back to the usual
    // system folders. An empty result means nothing executable was found.
    if (command.empty() || command.find('/') != wxString::npos)
        return command;
    const char* searchPath = std::getenv("PATH");
    wxStringTokenizer folders(searchPath && *searchPath ? searchPath : kFallbackSearchPath, ":");
    while (folders.HasMoreTokens()) {
        const wxString candidate = folders.GetNextToken() + "/" + command;
        if (::access(candidate.fn_str(), X_OK) == 0)
            return candidate;
    }
    return wxString();
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void RunChild(const char* program, char* const argv[], const char* folder, int nullFd,
                           int errorFd)
{
    ::setsid();
    const pid_t grandchild = ::fork();
    // The middle process exits at once and reports only a failed second fork. The grandchild stays
    // in the session that setsid made but is not its leader.
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            (void)::write(errorFd, &error, sizeof(error));
        }
        ::_exit(0);
    }
    // Ignored or blocked signals would otherwise be inherited by the program.
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof(defaultAction));
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::dup2(nullFd, STDIN_FILENO);
    // Descriptors of the parent (log file, archives, sockets) must not live on in the program.
    ::close_range(kFirstInheritedFd, ~0U, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    // The program runs in the folder of its file, and a failed chdir is reported like a failed
    // exec. Stdin was pointed at the null device just above, and the other inherited descriptors
    // were only marked close-on-exec, so errorFd stays open until exec succeeds.
    if (::chdir(folder) != 0)
        error = errno;
    else {
        ::execve(program, argv, environ);
        // execve returns only on failure.
        error = errno;
    }
    (void)::write(errorFd, &error, sizeof(error));
    ::_exit(kExecFailedStatus);
}

} // namespace

ProgramLauncher::ProgramLauncher() : opener_(kDefaultOpener) {}

bool ProgramLauncher::IsProgram(const wxString& path)
{
    Descriptor file(::open(path.fn_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    std::array<unsigned char, kElfMagic.size()> header{};
    ssize_t got;
    do
        got = ::read(file.Get(), header.data(), header.size());
    while (got < 0 && errno == EINTR);
    // An ELF header or a #! line marks a file as a program; files shorter than the mark are not
    // programs.
    if (got >= static_cast<ssize_t>(kElfMagic.size()) && header == kElfMagic)
        return true;
    return got >= static_cast<ssize_t>(sizeof(kShebang)) &&
           std::memcmp(header.data(), kShebang, sizeof(kShebang)) == 0;
}

bool ProgramLauncher::MakeRunnable(const wxString& path, const wxString& installFolder, wxString& error)
{
    struct stat info;
    // Anything that is not a regular file, already has the owner's execute bit, lies outside
    // installFolder or is not a program is left alone and counts as success.
    if (::stat(path.fn_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) ||
        !IsInside(path, installFolder) || !IsProgram(path))
        return true;
    // stat() followed any link, and IsInside() checked where it leads.
    std::error_code failure;
    const std::string target = std::filesystem::canonical(Bytes(path), failure).string();
    // Only S_IXUSR is added; the other permission bits, setuid and sticky included, stay as they
    // were.
    if (!failure && ::chmod(target.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
        failure = std::error_code(errno, std::generic_category());
    if (!failure)
        return true;
    error = "Fail to make program executable : " + path + " (" + ErrorText(failure.value()) + ")";
    return false;
}

bool ProgramLauncher::Start(const wxString& path, const wxString& installFolder)
{
    lastError_.clear();
    wxFileName name(path);
    name.MakeAbsolute();
    const wxString program = name.GetFullPath();
    const wxString folder = name.GetPath();

    struct stat info;
    if (::stat(program.fn_str(), &info) != 0) {
        const int error = errno;
        lastError_ = "Program not found : " + program + " (" + ErrorText(error) + ")";
        return false;
    }
    // Anything that is not a program, folders included, is handed to the opener with the absolute
    // path as its argument.
    if (!S_ISREG(info.st_mode) || !IsProgram(program)) {
        const wxString opener = FindCommand(opener_);
        if (opener.empty()) {
            lastError_ = "Default application opener not found : " + opener_;
            return false;
        }
        if (Spawn(opener, program, folder))
            return true;
        // Spawn left the system's error text in lastError_, and it is wrapped here with the file
        // and the opener.
        lastError_ = "Fail to open file with default application : " + program + " (" + opener + " : " +
                     lastError_ + ")";
        return false;
    }
    if (!MakeRunnable(program, installFolder, lastError_))
        return false;
    if (Spawn(program, wxString(), folder))
        return true;
    lastError_ = "Fail to start program : " + program + " (" + lastError_ + ")";
    return false;
}

bool ProgramLauncher::Spawn(const wxString& program, const wxString& argument, const wxString& folder)
{
    // Everything the child needs is prepared here: it may not allocate.
    const std::string programBytes = Bytes(program);
    const std::string argumentBytes = Bytes(argument);
    const std::string folderBytes = Bytes(folder);
    std::vector<char*> argv;
    // argv holds the program path, the optional argument and a null end. Each entry points into
    // strings that outlive the fork.
    argv.push_back(const_cast<char*>(programBytes.c_str()));
    if (!argument.empty())
        argv.push_back(const_cast<char*>(argumentBytes.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        lastError_ = ErrorText(errno);
        return false;
    }
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);
    Descriptor nullDevice(::open(kNullDevice, O_RDWR | O_CLOEXEC));

    const pid_t child = ::fork();
    if (child == 0)
        RunChild(programBytes.c_str(), argv.data(), folderBytes.c_str(), nullDevice.Get(), writeEnd.Get());
    if (child < 0) {
        lastError_ = ErrorText(errno);
        return false;
    }
    // The parent's write end must be closed, or the read below would wait on its own copy instead
    // of seeing end of file after the exec.
    writeEnd.Close();
    nullDevice.Close();

    // The middle process exits at once; reaping it leaves no zombie, and the program itself
    // belongs to init from then on.
    int status = 0;
    // Reaping the middle process also means the second fork has already happened, so the only
    // write end left is the grandchild's.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The pipe closes on a successful exec; otherwise the child sends its errno.
    int childError = 0;
    ssize_t got;
    do
        got = ::read(readEnd.Get(), &childError, sizeof(childError));
    while (got < 0 && errno == EINTR);
    // A full int means the child reported an errno. End of file, with zero bytes, means the exec
    // succeeded.
    if (got == static_cast<ssize_t>(sizeof(childError))) {
        lastError_ = ErrorText(childError);
        return false;
    }
    return true;
}
