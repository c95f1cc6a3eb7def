#include "download/EntryName.h"

#include <wx/wxcrt.h>
#include <zlib.h>

#include <cstdint>
#include <optional>

namespace {

const uint16_t kUnicodePathId = 0x7075;
const unsigned char kUnicodePathVersion = 1;
const size_t kUnicodePathHeader = 5; // version, then the CRC of the legacy name
const size_t kExtraHeaderSize = 4;

uint64_t Little(const unsigned char* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// The field that 7-Zip, WinZip and others write beside a legacy name. It counts only while its
// CRC matches the legacy name: a tool that renamed the entry without knowing the field left a
// stale one.
std::optional<wxString> UnicodePath(const char* extra, size_t extraSize, const char* name, size_t nameLength)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra);
    for (size_t at = 0; at + kExtraHeaderSize <= extraSize;) {
        const uint64_t id = Little(bytes + at, 2);
        const size_t length = static_cast<size_t>(Little(bytes + at + 2, 2));
        const size_t data = at + kExtraHeaderSize;
        if (data + length > extraSize)
            return std::nullopt;
        if (id == kUnicodePathId && length > kUnicodePathHeader && bytes[data] == kUnicodePathVersion) {
            const uLong nameCrc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(name),
                                        static_cast<uInt>(nameLength));
            if (Little(bytes + data + 1, 4) != nameCrc)
                return std::nullopt;
            const wxString path =
                wxString::FromUTF8(extra + data + kUnicodePathHeader, length - kUnicodePathHeader);
            if (path.empty())
                return std::nullopt;
            return path;
        }
        at = data + length;
    }
    return std::nullopt;
}

bool IsDriveLetter(const wxString& component)
{
    return component.length() >= 2 && component[1] == ':' && wxIsalpha(component[0]);
}

} // namespace

// Archives made on Windows often carry names in the OEM code page without the UTF-8 flag, while
// Unix tools write UTF-8 without it.
wxString EntryName::Decode(const char* name, size_t nameLength, const char* extra, size_t extraSize,
                           const wxMBConv& legacy)
{
    if (const std::optional<wxString> unicode = UnicodePath(extra, extraSize, name, nameLength))
        return *unicode;
    if (nameLength == 0)
        return wxString();
    wxString decoded = wxString::FromUTF8(name, nameLength);
    if (!decoded.empty())
        return decoded;
    decoded = wxString(name, legacy, nameLength);
    if (!decoded.empty())
        return decoded;
    return wxString(name, wxConvISO8859_1, nameLength);
}

bool EntryName::Split(wxString name, std::vector<wxString>* components, bool* endsInSeparator)
{
    if (name.empty() || name.find(wxUniChar(0)) != wxString::npos)
        return false;
    name.Replace("\\", "/");
    if (name[0] == '/')
        return false;
    *endsInSeparator = name.Last() == '/';
    components->clear();
    size_t start = 0;
    while (start <= name.length()) {
        size_t end = name.find('/', start);
        if (end == wxString::npos)
            end = name.length();
        const wxString part = name.Mid(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || (components->empty() && IsDriveLetter(part)))
            return false;
        components->push_back(part);
    }
    return true;
}
