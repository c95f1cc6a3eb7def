/*
 * Keeps registry-style keys as folders on disk. Each root maps to a folder named after it under
 * the store folder. Each key path part maps to a child folder matched without regard to case, and
 * a key's string values live in a ".values" text file inside its folder. Resolve walks the path
 * through ChildFolder and returns a Key that holds only the values file's path. Every Key call
 * reads that file again, and SetString rewrites it whole through a temporary file renamed over it.
 * FormatValues and ParseValues turn the value list into one quoted name=value line per entry, and
 * back.
 */
#include "platform/RegistryStore.h"

#include "platform/UserFolders.h"

#include <wx/arrstr.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kStoreFolderName = "brisko-registry";
// Starts with a dot, which an encoded key name never does, so no subkey can take its place.
const char* const kValuesFileName = ".values";
// WriteValues writes "<values file>.tmp" first; that name also begins with a dot, so it cannot
// clash with an encoded key folder.
const char* const kValuesTempSuffix = ".tmp";
// The key path separator and the escape inside quoted text are both a backslash, but they are used
// in different places: one splits key paths, the other escapes characters within values files.
const wxChar kKeySeparator = '\\';
const wxChar kEscape = '\\';
const wxChar kQuote = '"';
// A line starting with this mark holds the default value, whose name is empty; a named entry can
// never start with it, since Quote always opens with a quote.
const wxChar kDefaultValueMark = '@';

fs::path ToPath(const wxString& text)
{
    // u8path reads the bytes as UTF-8, so non-ASCII key names don't depend on the narrow locale
    // encoding.
    return fs::u8path(text.utf8_string());
}

wxString FromPath(const fs::path& path)
{
    return wxString::FromUTF8(path.u8string());
}

const char* RootFolderName(RegistryStore::Root root)
{
    switch (root) {
    case RegistryStore::Root::LocalMachine:
        return "HKLM";
    case RegistryStore::Root::CurrentUser:
        return "HKCU";
    case RegistryStore::Root::ClassesRoot:
        return "HKCR";
    }
    // Reached only for a value outside the enumerators, which then lands in the HKLM folder.
    return "HKLM";
}

// A key name as a folder name: "%" and "/" are percent-encoded, and so is a leading dot, so
// that ".", ".." and hidden names cannot occur.
wxString EncodeName(const wxString& name)
{
    wxString encoded;
    for (size_t i = 0; i < name.length(); ++i) {
        const wxChar c = name[i];
        // For example ".a/b%" becomes "%2Ea%2Fb%25"; a dot anywhere after the first character
        // stays as it is.
        if (c == '%' || c == '/' || (i == 0 && c == '.'))
            encoded += wxString::Format("%%%02X", static_cast<unsigned>(c));
        else
            encoded += c;
    }
    return encoded;
}

wxString DecodeName(const wxString& encoded)
{
    wxString name;
    for (size_t i = 0; i < encoded.length(); ++i) {
        unsigned long code = 0;
        // Only a '%' followed by two hex digits is decoded, so "%2E" gives "." while a '%' before
        // anything else is kept literally.
        if (encoded[i] == '%' && i + 2 < encoded.length() && encoded.Mid(i + 1, 2).ToULong(&code, 16)) {
            name += static_cast<wxChar>(code);
            i += 2;
        } else {
            name += encoded[i];
        }
    }
    return name;
}

// The existing child folder whose key name matches without regard to case, else the encoded
// name of a new one.
fs::path ChildFolder(const fs::path& parent, const wxString& name)
{
    std::error_code error;
    // Any error ends the scan quietly, and a missing or unreadable parent just yields the encoded
    // path. Comparing decoded names case-insensitively lets "software" find an existing "Software"
    // folder instead of creating a second one.
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && DecodeName(FromPath(it->path().filename())).IsSameAs(name, false))
            return it->path();
    }
    return parent / ToPath(EncodeName(name));
}

wxString Quote(const wxString& text)
{
    wxString quoted(kQuote);
    // For example a"b\c becomes "a\"b\\c". Escaping newlines keeps each entry on one line, which
    // ParseValues relies on when it splits the text at '\n'.
    for (const wxChar c : text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + kQuote;
}

// Reads a quoted text starting at pos; false when the text is not a complete quoted text.
bool Unquote(const wxString& line, size_t& pos, wxString* text)
{
    if (pos >= line.length() || line[pos] != kQuote)
        return false;
    text->clear();
    for (++pos; pos < line.length(); ++pos) {
        wxChar c = line[pos];
        if (c == kQuote) {
            ++pos;
            return true;
        }
        // A backslash makes the next character literal, except n and r, which reverses Quote. A
        // quote after a backslash therefore doesn't close the text.
        if (c == kEscape) {
            if (++pos >= line.length())
                return false;
            c = line[pos];
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
        }
        *text += c;
    }
    // The line ended before a closing quote.
    return false;
}

bool ReadValues(const wxString& file, std::vector<std::pair<wxString, wxString>>* values)
{
    std::ifstream in(ToPath(file), std::ios::binary);
    // A missing or unreadable file counts as failure, so SetString refuses to write and values can
    // only go into keys that Resolve has already created.
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *values = RegistryStore::ParseValues(wxString::FromUTF8(bytes.str()));
    return true;
}

bool WriteValues(const wxString& file, const std::vector<std::pair<wxString, wxString>>& values)
{
    const fs::path target = ToPath(file);
    fs::path temp = target;
    temp += kValuesTempSuffix;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::string utf8 = RegistryStore::FormatValues(values).utf8_string();
        out.write(utf8.data(), static_cast<std::streamsize>(utf8.length()));
        out.flush();
        if (!out)
            return false;
    }
    std::error_code error;
    // Renaming over the old file replaces it in one step, so readers never see a half-written
    // values file. On failure the temporary is removed and the old file stays as it was.
    fs::rename(temp, target, error);
    if (error) {
        fs::remove(temp, error);
        return false;
    }
    return true;
}
} // namespace

RegistryStore::Key::Key(wxString file) : file_(std::move(file)) {}

bool RegistryStore::Key::SetString(const wxString& name, const wxString& value)
{
    // Read again first, so two open handles of one key do not undo each other's values.
    std::vector<std::pair<wxString, wxString>> values;
    if (!ReadValues(file_, &values))
        return false;
    bool replaced = false;
    for (auto& entry : values) {
        // The first match is updated in place, keeping its position and its stored spelling of the
        // name; a new name is appended at the end.
        if (entry.first.IsSameAs(name, false)) {
            entry.second = value;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        values.emplace_back(name, value);
    return WriteValues(file_, values);
}

bool RegistryStore::Key::GetString(const wxString& name, wxString* value) const
{
    // Values rereads the file each time; a missing file yields no values, so the lookup returns
    // false.
    for (const auto& entry : Values()) {
        if (entry.first.IsSameAs(name, false)) {
            *value = entry.second;
            return true;
        }
    }
    return false;
}

std::vector<std::pair<wxString, wxString>> RegistryStore::Key::Values() const
{
    std::vector<std::pair<wxString, wxString>> values;
    ReadValues(file_, &values);
    return values;
}

RegistryStore::RegistryStore() : RegistryStore(DefaultFolder()) {}

RegistryStore::RegistryStore(const wxString& folder) : folder_(folder) {}

wxString RegistryStore::DefaultFolder()
{
    const wxString data = UserFolders::DataHome();
    // An empty data home leaves folder_ empty, and every key operation then fails.
    return data.empty() ? wxString() : FromPath(ToPath(data) / kStoreFolderName);
}

std::unique_ptr<RegistryStore::Key> RegistryStore::CreateKey(Root root, const wxString& path) const
{
    return Resolve(root, path, true);
}

std::unique_ptr<RegistryStore::Key> RegistryStore::OpenKey(Root root, const wxString& path) const
{
    return Resolve(root, path, false);
}

bool RegistryStore::DeleteKey(Root root, const wxString& path) const
{
    if (folder_.empty())
        return false;
    fs::path folder = ToPath(folder_) / RootFolderName(root);
    bool named = false;
    // Empty parts are skipped, so a leading, trailing or doubled separator names the same key as
    // the plain path.
    for (const wxString& part : wxSplit(path, kKeySeparator, '\0')) {
        if (part.empty())
            continue;
        folder = ChildFolder(folder, part);
        named = true;
    }
    // The root itself is never a key to remove.
    if (!named)
        return false;
    std::error_code error;
    // remove_all on a missing path is not an error, so a key that never existed still reports
    // true.
    fs::remove_all(folder, error);
    return !error;
}

std::unique_ptr<RegistryStore::Key> RegistryStore::Resolve(Root root, const wxString& path, bool create) const
{
    if (folder_.empty())
        return nullptr;
    fs::path folder = ToPath(folder_) / RootFolderName(root);
    // The chain starts with the root folder, so the root gets a values file as well.
    std::vector<fs::path> chain{folder};
    for (const wxString& part : wxSplit(path, kKeySeparator, '\0')) {
        if (part.empty())
            continue;
        folder = ChildFolder(folder, part);
        chain.push_back(folder);
    }
    std::error_code error;
    // An existing key is opened as it is, even when create is set. A folder without a values file
    // doesn't count as a key.
    if (fs::is_regular_file(folder / kValuesFileName, error))
        return std::make_unique<Key>(FromPath(folder / kValuesFileName));
    if (!create)
        return nullptr;
    fs::create_directories(folder, error);
    if (error)
        return nullptr;
    // Parents are keys too, as they would be in the system's registry.
    for (const fs::path& key : chain) {
        const fs::path file = key / kValuesFileName;
        // Existing values files are left untouched; only missing ones along the chain get an empty
        // one. For example, creating Software\Vendor under CurrentUser ensures values files in
        // HKCU, HKCU/Software and HKCU/Software/Vendor.
        if (!fs::is_regular_file(file, error) && !WriteValues(FromPath(file), {}))
            return nullptr;
    }
    return std::make_unique<Key>(FromPath(folder / kValuesFileName));
}

wxString RegistryStore::FormatValues(const std::vector<std::pair<wxString, wxString>>& values)
{
    wxString text;
    for (const auto& entry : values) {
        // For example, an empty name with value 1 is written as @="1", and name Path with value
        // a"b as "Path"="a\"b".
        text += entry.first.empty() ? wxString(kDefaultValueMark) : Quote(entry.first);
        text += "=" + Quote(entry.second) + "\n";
    }
    return text;
}

std::vector<std::pair<wxString, wxString>> RegistryStore::ParseValues(const wxString& text)
{
    std::vector<std::pair<wxString, wxString>> values;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        size_t pos = 0;
        wxString name;
        wxString value;
        // Both the @ mark and a quoted "" produce an empty name.
        if (!line.empty() && line[0] == kDefaultValueMark)
            pos = 1;
        else if (!Unquote(line, pos, &name))
            continue;
        if (pos >= line.length() || line[pos] != '=')
            continue;
        ++pos;
        // Anything after the value's closing quote is ignored, and a line whose value never closes
        // is dropped.
        if (Unquote(line, pos, &value))
            values.emplace_back(name, value);
    }
    return values;
}
