#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A program started by a test, killed and reaped when the object goes. Start() returns only
// after the program has replaced the forked test process (or failed to), so /proc shows it.
// On Windows the program is created directly, and a "signal" ends it with 128 + its number as
// the exit status, the status a process that the signal killed has on Linux.
class ChildProcess
{
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // environment: the whole environment of the program. outputFile: receives standard output
    // and error when not empty. False when the program could not be started.
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& outputFile = std::string(),
               const std::string& workingFolder = std::string());

    int Pid() const { return pid_; }
    bool Running();
    // Waits up to timeoutMs for the end; true when it ended.
    bool WaitForExit(int timeoutMs);
    // Exit status (0 to 255), or 128 + signal number when a signal ended it; -1 while running.
    int ExitStatus() const { return status_; }
    void Kill(int signal);

  private:
    int pid_ = -1;
    int status_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;  // the process's handle, closed when the object goes
#endif
};

// The test process's own environment as a map, as a base for a child's environment. The X
// authority file is named even when only HOME implied it, so a child given a HOME of its own
// still reaches the display.
std::map<std::string, std::string> CurrentEnvironment();

// What a child needs to reach the test's display: DISPLAY, the X authority file, and the Wayland
// socket with its runtime folder, each where the test has it. The base of a hand-made environment.
std::map<std::string, std::string> DisplayEnvironment();

} // namespace testsupport
