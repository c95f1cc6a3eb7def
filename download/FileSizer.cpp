/*
 * Finds the sizes of many URLs at once on one curl multi handle, with at most kMaxInFlight queries
 * running. A query first asks for the length. When that request cannot start, fails, or reports 0
 * or less, the query relaunches itself with a first-byte request whose reported total becomes the
 * size. Run keeps performing transfers, reading the finished ones and topping up, until every URL
 * has an answer or Stop sets the flag and wakes the multi wait.
 */
#include "download/FileSizer.h"

#include "Pindle/log/logger"

#include <map>
#include <stdexcept>
#include <string>

// One file's requests in the multi handle; leaving it removes the running request.
class FileSizer::Query
{
public:
    Query(CURLM* multi, size_t index) : multi_(multi), index_(index) {}
    ~Query() { Drop(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    size_t Index() const { return index_; }
    CURL* Easy() const { return easy_; }
    bool AtFirstByte() const { return firstByte_; }
    uint64_t* Received() { return &received_; }
    std::string& HeadFailure() { return headFailure_; }

    void Launch(CURL* easy, bool firstByte)
    {
        // Relaunching drops the previous request first, so a first-byte request replaces the
        // length request on the same query.
        Drop();
        // The handle is stored before it is added, so the destructor still cleans it up when the
        // add fails and throws.
        easy_ = easy;
        firstByte_ = firstByte;
        const CURLMcode code = curl_multi_add_handle(multi_, easy_);
        if (code != CURLM_OK)
            throw std::runtime_error(std::string("Invalid m code of http accessor : ") + curl_multi_strerror(code) +
                                     "[" + std::to_string(code) + "]");
    }

    void Drop()
    {
        if (!easy_)
            return;
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }

private:
    CURLM* multi_;
    size_t index_;
    CURL* easy_ = nullptr;
    bool firstByte_ = false;
    uint64_t received_ = 0;
    std::string headFailure_;
};

FileSizer::FileSizer(const TransferLimits& limits) : curler_(limits), multi_(curler_.InitMulti()) {}

FileSizer::~FileSizer() = default;

void FileSizer::Stop()
{
    stopped_ = true;
    CURLer::Wake(multi_.get());
}

bool FileSizer::Run(const std::vector<wxString>& urls, std::vector<double>& sizes, const Progress& progress)
{
    // Every size starts at -1, so a URL still unanswered when Stop ends the run reports no size.
    sizes.assign(urls.size(), -1);
    std::map<CURL*, std::unique_ptr<Query>> running;
    size_t next = 0;
    size_t sized = 0;

    const auto finish = [&](std::unique_ptr<Query> query, double size) {
        sizes[query->Index()] = size;
        ++sized;
        if (progress)
            progress(sized, urls.size(), urls[query->Index()]);
    };
    const auto track = [&](std::unique_ptr<Query> query) {
        CURL* easy = query->Easy();
        running[easy] = std::move(query);
    };
    // The fall-back request; where even it cannot start, the file has no size.
    const auto askFirstByte = [&](std::unique_ptr<Query> query) {
        try {
            query->Launch(curler_.CreateFirstByteQuery(urls[query->Index()], query->Received()), true);
            track(std::move(query));
        } catch (const std::runtime_error& error) {
            // The length request's failure is logged only now, when the fall-back also fails.
            if (!query->HeadFailure().empty())
                Logger::ErrorLog(query->HeadFailure());
            Logger::ErrorLog(error.what());
            finish(std::move(query), -1);
        }
    };
    const auto fill = [&] {
        // Tops up to kMaxInFlight. Queries whose requests cannot start at all are finished here
        // and never tracked.
        while (running.size() < kMaxInFlight && next < urls.size() && !stopped_) {
            auto query = std::make_unique<Query>(multi_.get(), next++);
            try {
                query->Launch(curler_.CreateLengthQuery(urls[query->Index()]), false);
                track(std::move(query));
            } catch (const std::runtime_error& error) {
                query->HeadFailure() = error.what();
                askFirstByte(std::move(query));
            }
        }
    };
    const auto answered = [&](CURL* easy, CURLcode result) {
        const auto found = running.find(easy);
        if (found == running.end())
            return;
        // Moved out and erased before any relaunch, because the map is keyed by the easy handle
        // and the first-byte request brings a new one.
        std::unique_ptr<Query> query = std::move(found->second);
        running.erase(found);
        if (query->AtFirstByte()) {
            try {
                const double total = CURLer::ReadFirstByteTotal(easy, result);
                finish(std::move(query), total);
            } catch (const std::runtime_error& error) {
                if (!query->HeadFailure().empty())
                    Logger::ErrorLog(query->HeadFailure());
                Logger::ErrorLog(error.what());
                finish(std::move(query), -1);
            }
            return;
        }
        try {
            // Some servers answer HEAD with a length of 0 whatever the file holds.
            const double length = CURLer::ReadLength(easy, result);
            // For example, a HEAD answer of 0 falls through to the first-byte request, whose total
            // is used instead.
            if (length > 0) {
                finish(std::move(query), length);
                return;
            }
        } catch (const std::runtime_error& error) {
            query->HeadFailure() = error.what();
        }
        askFirstByte(std::move(query));
    };

    while (!stopped_ && sized < urls.size()) {
        fill();
        int active = 0;
        curler_.Perform(multi_.get(), active);
        int left = 0;
        while (CURLMsg* message = curler_.ReadInfo(multi_.get(), left))
            if (message->msg == CURLMSG_DONE)
                answered(message->easy_handle, message->data.result);
        // Checked again before waiting, so the run does not block after its last answer or after
        // Stop.
        if (stopped_ || sized == urls.size())
            break;
        if (!running.empty() || next >= urls.size())
            curler_.Wait(multi_.get());
    }
    // False whenever Stop ended the run, even if every size had already arrived.
    return !stopped_;
}
