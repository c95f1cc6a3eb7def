#pragma once

#include <wx/string.h>

#include <stdexcept>

// A failure that ends an extraction job. It tells a damaged archive (which a fresh download can
// mend) and a full disk apart from every other failure.
class ExtractionFailure : public std::runtime_error
{
  public:
    enum Kind { Other, Damaged, DiskFull };

    // With an error number the text gains the system's reason, and a full disk is told apart.
    [[noreturn]] static void Throw(const wxString& text, int error = 0);
    // Bad data, a bad checksum or a record that does not parse.
    [[noreturn]] static void ThrowDamaged(const wxString& text);

    Kind GetKind() const { return kind_; }

  private:
    ExtractionFailure(const std::string& text, Kind kind) : std::runtime_error(text), kind_(kind) {}

    Kind kind_;
};
