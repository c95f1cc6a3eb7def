#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// How one answer goes wrong. A shape says what is answered, a break what happens to its body.
struct ScriptedFault
{
    enum Shape {
        AS_ASKED,    // the range asked for, as a sound server answers it
        WHOLE_FILE,  // 200 with the whole file although a range was asked
        WRONG_START, // 206 whose Content-Range (and body) starts elsewhere than asked
        LONGER,      // the file grows (new validators) and comes back whole with 200
        SHORTER,     // the file shrinks (new validators) and comes back whole with 200
        REPLACED,    // the file changes (same size, new validators), then is answered as asked
        GZIP,        // 200 with the whole file gzip-encoded, never asked for
        STATUS_416,
        STATUS_503,
    };
    enum Break {
        NONE,
        DROP,  // the connection closes part-way through the body
        STALL, // the body stops part-way until the hold is released
    };
    Shape shape = AS_ASKED;
    Break cut = NONE;
    double at = 0.5; // share of the body sent before the break; for WRONG_START, of the shift
    int holdMs = 0;  // how long a stall lasts once it began

    bool Healthy() const { return shape == AS_ASKED && cut == NONE; }
    // The file the server holds changes with this answer.
    bool ChangesFile() const { return shape == LONGER || shape == SHORTER || shape == REPLACED; }
    std::string Describe() const;
};

// One GET of a file as the server answered it.
struct ServedAnswer
{
    int number = 0;    // 1 for the file's first GET
    std::string range; // the Range header, empty when none
    bool ifRange = false;
    ScriptedFault fault;
    int status = 0;
    bool cutByChange = false; // the file changed while this answer was under way
    std::string Describe() const;
};

// Loopback HTTP server whose answers for some files follow a script: the n-th GET of a file gets
// the script's n-th fault, later GETs are answered soundly. Sound answers honour Range and
// If-Range and carry an ETag and a Last-Modified. A change of a file cuts the answers of the old
// version still under way. A stall holds its connection until the time
// is up and the waiting side calls ReleaseDue(), so no thread sleeps for it.
class FaultScriptServer
{
  public:
    FaultScriptServer();
    ~FaultScriptServer();
    FaultScriptServer(const FaultScriptServer&) = delete;
    FaultScriptServer& operator=(const FaultScriptServer&) = delete;

    std::string Url(const std::string& path) const;
    // Adding a path again replaces its content, with new validators.
    void AddFile(const std::string& path, std::string content);
    // The script for the path's next GETs; the count of GETs starts over.
    void SetScript(const std::string& path, std::vector<ScriptedFault> script);
    // Every later answer is sound and every held stall is let go.
    void ClearScripts();
    // What the path holds now (empty when nothing).
    std::shared_ptr<const std::string> Content(const std::string& path) const;
    std::vector<ServedAnswer> Served(const std::string& path) const;
    // Lets go every stall whose time is up.
    void ReleaseDue();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport
