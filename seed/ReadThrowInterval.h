#pragma once

#include "config/ConfigEntries.h"

#include <string>

// Reads the collector's report-interval reply (UTF-8 JSON). False when the text does not
// parse, leaving the record unchanged; otherwise every member that is absent, or not of the
// expected JSON type, takes its default: "Result" false, "ResultCode" 1, "Description" "",
// "Milisecond" 120000.
bool ReadThrowInterval(const std::string& text, ThrowInterval& record);
