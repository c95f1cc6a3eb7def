// The download worker against a server whose answers for the game's files go wrong at random
// from a seed, or by a fixed script of faults for the first, second, third... request of a
// file. Every run ends byte-exact against what the server holds at its end with the complete
// event, or with one error record and the ended record, after which a second job over the same
// items against a sound server ends byte-exact. Each case runs over one connection and over four.
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/TransferLimits.h"
#include "tests/support/FakeGame.h"
#include "tests/support/FaultScriptServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testsupport::EventRecorder;
using testsupport::FakeGame;
using testsupport::FaultScriptServer;
using testsupport::FirstDifference;
using testsupport::kSame;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::ScriptedFault;
using testsupport::ServedAnswer;
using testsupport::TempDir;
using testsupport::TestServer;

const int kJobMs = 60000;
const char* const kConfigPath = "/config.xml";
const char* const kUnexpectedKey = "E_UNEXPECTED";
const char* const kDiskFullKey = "E_DISKFULL";
// The stall rule, shortened so that a stall past it costs about a second.
const long kStallRuleSeconds = 1;
const int kMsPerSecond = 1000;
// Stalls mostly end before the worker's one-second wait does; some outlast the stall rule.
const int kShortHoldMinMs = 50;
const int kShortHoldMaxMs = 400;
const int kLongHoldMs = kStallRuleSeconds * kMsPerSecond + 300;
// Of the drawn faults: the first GETs of a file that may go wrong, how likely each does, and
// how many may, so that the three attempts a file gets can still suffice.
const int kScriptLength = 8;
const double kFaultChance = 0.5;
const int kMaxFaultsPerFile = 3;
const double kCutChance = 1.0 / 3;
const double kDropOverStall = 0.5;
const double kLongHoldChance = 0.25;
const double kFirstShare = 0.05;
const double kLastShare = 0.95;

const uint64_t kMiB = 1024 * 1024;
const double kHalfway = 0.5;

struct GameFile
{
    const char* name;
    uint64_t size;
    uint32_t seed;
};

// The big one is fetched in segments over four connections; odd sizes keep drops and segment
// ends off block bounds.
const GameFile kBig{"client.pak", 40 * kMiB + 4321, 101};
const GameFile kPatch{"patch.bin", 700001, 102};
const GameFile kSmall{"small.bin", 150007, 103};
const GameFile kTiny{"tiny.bin", 9001, 104};
const GameFile kFiles[] = {kBig, kPatch, kSmall, kTiny};

std::string FilePath(const std::string& name)
{
    return "/files/" + name;
}

// Made once for every case: generating the big file takes a while.
const std::string& Original(const GameFile& file)
{
    static std::map<std::string, std::string> made;
    std::string& content = made[file.name];
    if (content.empty())
        content = TestServer::GenerateContent(file.size, file.seed);
    return content;
}

using Scripts = std::map<std::string, std::vector<ScriptedFault>>;

ScriptedFault Fault(ScriptedFault::Shape shape, ScriptedFault::Break cut = ScriptedFault::NONE,
                    double at = kHalfway, int holdMs = 0)
{
    ScriptedFault fault;
    fault.shape = shape;
    fault.cut = cut;
    fault.at = at;
    fault.holdMs = holdMs;
    return fault;
}

const ScriptedFault kSound;

ScriptedFault DrawFault(std::mt19937& random, bool& changed)
{
    // The first two kinds are a sound answer dropped and one stalled.
    const int kKinds = 10;
    const int kStall = 1;
    static const ScriptedFault::Shape kShapes[] = {ScriptedFault::AS_ASKED,   ScriptedFault::AS_ASKED,
                                                   ScriptedFault::WHOLE_FILE, ScriptedFault::WRONG_START,
                                                   ScriptedFault::LONGER,     ScriptedFault::SHORTER,
                                                   ScriptedFault::REPLACED,   ScriptedFault::GZIP,
                                                   ScriptedFault::STATUS_416, ScriptedFault::STATUS_503};
    std::uniform_int_distribution<int> kind(0, kKinds - 1);
    std::uniform_real_distribution<double> share(kFirstShare, kLastShare);
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<int> shortHold(kShortHoldMinMs, kShortHoldMaxMs);

    const int drawn = kind(random);
    ScriptedFault fault;
    fault.shape = kShapes[drawn];
    fault.at = share(random);
    // One change of the file per script: every later answer then comes from its new version.
    if (fault.ChangesFile() && changed)
        fault.shape = ScriptedFault::AS_ASKED;
    changed = changed || fault.ChangesFile();
    const bool carriesFile =
        fault.shape != ScriptedFault::STATUS_416 && fault.shape != ScriptedFault::STATUS_503;
    if (fault.shape == ScriptedFault::AS_ASKED)
        fault.cut = drawn == kStall ? ScriptedFault::STALL : ScriptedFault::DROP;
    else if (carriesFile && fault.shape != ScriptedFault::WRONG_START && chance(random) < kCutChance)
        fault.cut = chance(random) < kDropOverStall ? ScriptedFault::DROP : ScriptedFault::STALL;
    if (fault.cut == ScriptedFault::STALL)
        fault.holdMs = chance(random) < kLongHoldChance ? kLongHoldMs : shortHold(random);
    return fault;
}

// Every file's first GETs, each wrong with some chance, at most a few per file.
Scripts DrawScripts(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    Scripts scripts;
    for (const GameFile& file : kFiles) {
        std::vector<ScriptedFault>& script = scripts[file.name];
        int faults = 0;
        bool changed = false;
        for (int n = 0; n < kScriptLength; ++n) {
            if (faults < kMaxFaultsPerFile && chance(random) < kFaultChance) {
                script.push_back(DrawFault(random, changed));
                ++faults;
            } else {
                script.push_back(kSound);
            }
        }
    }
    return scripts;
}

struct FaultCase
{
    const char* name;
    uint32_t seed; // scripts drawn from it when `scripted` is empty
    Scripts scripted;
};

std::vector<FaultCase> Cases()
{
    using F = ScriptedFault;
    std::vector<FaultCase> cases;
    // Seeds picked among the first thirty for the variety of what they draw: error ends and
    // resumes, long stalls, changed files over one connection and over four.
    for (uint32_t seed : {1u, 2u, 5u, 9u, 15u, 17u})
        cases.push_back({"seed", seed, {}});
    // Over four connections: a segment is answered with the whole file, which is cut part-way;
    // the connection after it fails twice, so the next attempt goes on over one connection.
    cases.push_back({"whole_file_then_one_connection",
                     0,
                     {{kBig.name,
                       {kSound, Fault(F::WHOLE_FILE, F::DROP), kSound, kSound, Fault(F::STATUS_503),
                        Fault(F::STATUS_503)}}}});
    // The file grew on the server and comes back whole, longer than the size asked for.
    cases.push_back({"longer_whole_answer", 0, {{kPatch.name, {Fault(F::LONGER)}}}});
    // A 206 that starts elsewhere than asked, after a drop left part of the file on disk.
    cases.push_back(
        {"wrong_start_after_drop",
         0,
         {{kBig.name, {Fault(F::AS_ASKED, F::DROP, 0.6), Fault(F::WRONG_START, F::NONE, 0.25)}},
          {kSmall.name, {Fault(F::AS_ASKED, F::DROP, 0.4), Fault(F::WRONG_START, F::NONE, 0.3)}}}});
    // A gzip-encoded answer nobody asked for, to the first request and to a continuation.
    cases.push_back(
        {"gzip_answer",
         0,
         {{kTiny.name, {Fault(F::GZIP)}}, {kPatch.name, {Fault(F::AS_ASKED, F::DROP), Fault(F::GZIP)}}}});
    return cases;
}

// Names the case in the failure messages of the parameterised test.
void PrintTo(const FaultCase& faultCase, std::ostream* out)
{
    *out << faultCase.name;
    if (faultCase.scripted.empty())
        *out << " " << faultCase.seed;
}

using Items = std::vector<std::unique_ptr<DownloadItem>>;

// One worker over the items, the window replaced by an event recorder; held stalls are let go
// while it waits.
class Job
{
  public:
    Job(const Games* game, const Items& items, int connections, FaultScriptServer& server)
        : game_(game), connections_(connections), server_(server)
    {
        for (const auto& item : items)
            items_.push_back(item.get());
    }
    ~Job() { Threader(&slot_, &lock_).Stop(); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    bool Execute()
    {
        auto* worker = new DownloadThread(game_, &items_, &events_, &slot_, &lock_);
        TransferLimits limits;
        limits.stallSeconds = kStallRuleSeconds;
        worker->SetLimits(limits);
        worker->SetConnections(connections_);
        slot_ = worker;
        if (!Threader(&slot_, &lock_).Start())
            return false;
        return PumpUntil(
            [&] {
                server_.ReleaseDue();
                wxCriticalSectionLocker locker(lock_);
                return (events_.Has(ID_DOWNLOAD_COMPLETE) || events_.Has(ID_DOWNLOAD_ENDED)) &&
                       slot_ == nullptr;
            },
            kJobMs);
    }

    bool Completed() const { return events_.Has(ID_DOWNLOAD_COMPLETE); }

    // Every record but progress, in arrival order, the error's key with it.
    std::string Trace() const
    {
        std::ostringstream text;
        for (const EventRecorder::Entry& entry : events_.Events()) {
            const int code = entry.status.GetCode();
            if (code == STATUS_PROGRESS)
                continue;
            if (entry.id == ID_DOWNLOAD_COMPLETE) {
                text << "complete ";
                continue;
            }
            text << code;
            if (code == STATUS_ERROR)
                text << "(" << entry.status.GetMessage() << ")";
            text << ' ';
        }
        return text.str();
    }

    // The complete event alone, or one error record with a known key and the ended record last.
    void ExpectOneLegalEnd() const
    {
        std::vector<const EventRecorder::Entry*> ends;
        int errors = 0;
        for (const EventRecorder::Entry& entry : events_.Events()) {
            if (entry.id == ID_DOWNLOAD_COMPLETE || entry.id == ID_DOWNLOAD_ENDED)
                ends.push_back(&entry);
            if (entry.status.GetCode() == STATUS_ERROR) {
                ++errors;
                const wxString key = entry.status.GetMessage();
                EXPECT_TRUE(key == kUnexpectedKey || key == kDiskFullKey) << "error key " << key;
            }
        }
        ASSERT_EQ(ends.size(), 1u) << "trace " << Trace();
        EXPECT_EQ(ends.front(), &events_.Events().back()) << "records after the end: " << Trace();
        if (Completed()) {
            EXPECT_EQ(errors, 0) << "trace " << Trace();
            return;
        }
        EXPECT_EQ(errors, 1) << "an end without its error record: " << Trace();
        const auto& events = events_.Events();
        const auto error =
            std::find_if(events.rbegin(), events.rend(), [](const EventRecorder::Entry& entry) {
                return entry.status.GetCode() != STATUS_PROGRESS && entry.id != ID_DOWNLOAD_ENDED;
            });
        ASSERT_NE(error, events.rend());
        EXPECT_EQ(error->status.GetCode(), STATUS_ERROR) << "the record before the end: " << Trace();
    }

  private:
    const Games* game_;
    int connections_;
    FaultScriptServer& server_;
    std::vector<DownloadItem*> items_;
    EventRecorder events_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
};

using Param = std::tuple<FaultCase, int>;

class SeededFaultsTest : public ::testing::TestWithParam<Param>
{
  protected:
    SeededFaultsTest() : game_(server_.Url(kConfigPath))
    {
        server_.AddFile(kConfigPath, "<config/>");
        for (const GameFile& file : kFiles)
            server_.AddFile(FilePath(file.name), Original(file));
    }

    const FaultCase& Case() const { return std::get<0>(GetParam()); }
    int Connections() const { return std::get<1>(GetParam()); }

    Items NewItems() const
    {
        Items items;
        for (const GameFile& file : kFiles) {
            auto item = std::make_unique<DownloadItem>();
            item->url = server_.Url(FilePath(file.name));
            item->path = temp_.File(file.name);
            item->useTimestamp = "false";
            item->sha256 = wxString();
            items.push_back(std::move(item));
        }
        Announce(items);
        return items;
    }

    // The sizes as a player's download learns them: asked of the server as it is now.
    void Announce(const Items& items) const
    {
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->SetAnnouncedSize(static_cast<double>(server_.Content(FilePath(kFiles[i].name))->size()),
                                       wxString());
    }

    // The case, the connection count and every answer the server gave for the files.
    std::string Context(const std::string& what) const
    {
        std::ostringstream text;
        text << Case().name;
        if (Case().scripted.empty())
            text << " " << Case().seed;
        text << ", " << Connections() << " connection(s); " << what << "\nanswers served:";
        for (const GameFile& file : kFiles) {
            text << "\n  " << file.name << ":";
            for (const ServedAnswer& answer : server_.Served(FilePath(file.name)))
                text << "\n    " << answer.Describe();
        }
        return text.str();
    }

    void ExpectByteExact() const
    {
        for (const GameFile& file : kFiles) {
            const std::shared_ptr<const std::string> want = server_.Content(FilePath(file.name));
            const std::string got = ReadFile(temp_.File(file.name));
            if (got == *want)
                continue;
            ADD_FAILURE() << file.name << " differs first at byte " << FirstDifference(got, *want) << " ("
                          << got.size() << " bytes on disk, the server holds " << want->size() << ")";
        }
    }

    // A file fetched over one connection continues from the bytes on disk: no request asks from
    // before the one ahead of it, unless the answer in between gave the worker reason to start
    // over (the whole file, or a refused range). A change of the file allows one such step back
    // at any later point, for the worker may learn of it only then.
    void ExpectNoStepBack() const
    {
        for (const GameFile& file : kFiles) {
            if (Connections() > 1 && file.size >= DownloadThread::kSegmentThreshold)
                continue;
            uint64_t floor = 0;
            int changes = 0;
            for (const ServedAnswer& answer : server_.Served(FilePath(file.name))) {
                unsigned long long first = 0;
                if (!answer.range.empty() && std::sscanf(answer.range.c_str(), "bytes=%llu-", &first) != 1)
                    ADD_FAILURE() << file.name << ": unreadable range " << answer.range;
                if (first < floor && changes > 0)
                    --changes;
                else
                    EXPECT_GE(first, floor)
                        << file.name << " asked again for bytes it had: " << answer.Describe();
                floor = first;
                const ScriptedFault::Shape shape = answer.fault.shape;
                if (answer.fault.ChangesFile())
                    ++changes;
                if (shape == ScriptedFault::WHOLE_FILE || answer.fault.ChangesFile() ||
                    shape == ScriptedFault::GZIP || shape == ScriptedFault::STATUS_416)
                    floor = 0;
            }
        }
    }

    FaultScriptServer server_;
    TempDir temp_;
    FakeGame game_;
};

TEST_P(SeededFaultsTest, EndsByteExactOrWithAnErrorThatASecondJobCompletes)
{
    const Scripts scripts = Case().scripted.empty() ? DrawScripts(Case().seed) : Case().scripted;
    for (const auto& entry : scripts)
        server_.SetScript(FilePath(entry.first), entry.second);

    const Items items = NewItems();
    Job first(&game_, items, Connections(), server_);
    {
        const bool ended = first.Execute();
        SCOPED_TRACE(Context("first job: " + first.Trace()));
        ASSERT_TRUE(ended) << "the worker did not end";
        first.ExpectOneLegalEnd();
        if (first.Completed()) {
            ExpectByteExact();
            ExpectNoStepBack();
            return;
        }
    }

    // A player's resume: the same items, their sizes asked again, against a sound server.
    server_.ClearScripts();
    Announce(items);
    Job second(&game_, items, Connections(), server_);
    const bool ended = second.Execute();
    SCOPED_TRACE(Context("first job: " + first.Trace() + "; second job: " + second.Trace()));
    ASSERT_TRUE(ended) << "the second worker did not end";
    EXPECT_TRUE(second.Completed());
    second.ExpectOneLegalEnd();
    ExpectByteExact();
    ExpectNoStepBack();
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info)
{
    const FaultCase& faultCase = std::get<0>(info.param);
    std::string name = faultCase.name;
    if (faultCase.scripted.empty())
        name += "_" + std::to_string(faultCase.seed);
    return name + (std::get<1>(info.param) == 1 ? "_one_connection" : "_four_connections");
}

INSTANTIATE_TEST_SUITE_P(Table, SeededFaultsTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(1, 4)), CaseName);

} // namespace
