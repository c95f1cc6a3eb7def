#pragma once

#include "download/TransferHost.h"
#include "download/TransferWatch.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

class DownloadItem;

// One attempt at a big file over several connections of the worker's multi handle: each asks
// for a range that is neither on disk nor asked for, and writes at its own offset. An answer is
// checked before a byte of it is written.
class SegmentedTransfer
{
  public:
    // The item's history with this server, kept across attempts.
    struct Proof
    {
        // A range answer was a valid 206: more connections may follow.
        bool rangesProven = false;
        // The server answered a range with the whole file: the item goes on over one connection.
        bool segmentsRefused = false;
        // Range answers that started elsewhere than asked.
        int misplaced = 0;
    };

    SegmentedTransfer(TransferHost& host, DownloadItem* item, uint64_t timeStamp, int maxConnections, Proof& proof);
    ~SegmentedTransfer();
    SegmentedTransfer(const SegmentedTransfer&) = delete;
    SegmentedTransfer& operator=(const SegmentedTransfer&) = delete;

    AttemptOutcome Run();
    // Sum of the connections' speeds; worker thread only.
    uint64_t Speed();
    // Holds or continues every connection; returns how long the next wait may last.
    int SyncPause();

    // Most connections one file is fetched over at once.
    static constexpr int kMaxConnections = 4;
    // Length of one segment; shorter near the end, so the connections finish together.
    static constexpr uint64_t kSegmentBytes = 16ull * 1024 * 1024;
    static constexpr uint64_t kSmallestSegment = 1024ull * 1024;

  private:
    struct Connection;

    bool NextSegment(uint64_t& start, uint64_t& end) const;
    std::unique_ptr<Connection> OpenConnection(uint64_t start, uint64_t end);
    static size_t SegmentCallback(char* data, size_t size, size_t count, void* context);
    size_t OnSegmentData(Connection* connection, const char* data, size_t count);
    bool AcceptSegment(Connection* connection);
    // The whole file came back instead of a range: it continues on this connection from 0.
    bool TakeWholeFile(Connection* connection, const wxString& answered);
    // Another version of the file: nothing on disk fits it, every connection starts over.
    void RestartFile(Connection* keep);
    void Cancel(Connection* keep);

    TransferHost& host_;
    DownloadItem* item_;
    uint64_t timeStamp_;
    int maxConnections_;
    Proof& proof_;
    std::vector<std::unique_ptr<Connection>> active_;
};
