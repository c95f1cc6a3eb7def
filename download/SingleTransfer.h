#pragma once

#include "download/SegmentedTransfer.h"
#include "download/TransferHost.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>

class DownloadItem;

// One attempt at a file over one connection of the worker's multi handle: a range from the
// file's head, or the whole file when its size is unknown. The answer is checked before a byte
// of it is written, and every byte goes to its own offset.
class SingleTransfer
{
  public:
    SingleTransfer(TransferHost& host, DownloadItem* item, uint64_t timeStamp,
                   SegmentedTransfer::Proof& proof);
    SingleTransfer(const SingleTransfer&) = delete;
    SingleTransfer& operator=(const SingleTransfer&) = delete;

    AttemptOutcome Run();

  private:
    // Holds or continues the transfer; returns how long the next wait may last.
    int SyncPause();
    static size_t WriteCallback(char* data, size_t size, size_t count, void* context);
    size_t OnData(const char* data, size_t count);
    bool AcceptResponse();
    // A range answer whose total is not the expected size: the server's file changed.
    bool TakeChangedSize(uint64_t total, const wxString& answered, uint64_t start);
    void RestartItem();

    TransferHost& host_;
    DownloadItem* item_;
    uint64_t timeStamp_;
    SegmentedTransfer::Proof& proof_;

    bool transferPaused_ = false;
    // The player's pause held this attempt.
    bool heldByPlayer_ = false;
    uint64_t rangeStart_ = 0;
    // Where the next byte of the answer goes.
    uint64_t streamPos_ = 0;
    bool rangeAsked_ = true;
    bool ifRangeSent_ = false;
    bool responseChecked_ = false;
    bool responseAccepted_ = false;
    // The answer is the whole file: bytes past its expected size make it another version.
    bool wholeAnswer_ = false;
};
