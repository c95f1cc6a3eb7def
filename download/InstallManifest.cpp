/*
 * Reads and writes the install manifest as JSON. ToJson always writes every member in one fixed
 * shape, and FromJson checks each member against that shape, throwing std::runtime_error at the
 * first one that is missing, of the wrong type or out of bounds. Load reads the file as UTF-8 and
 * passes the text to FromJson. Save writes ToJson's text to a temporary file, syncs it and puts it
 * over the old manifest. The helpers in the anonymous namespace each read one member and turn any
 * mismatch into the same prefixed error.
 */
#include "download/InstallManifest.h"

#include "platform/FileDescriptor.h"
#include "platform/PositionalFile.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The only format FromJson accepts; a manifest with any other value is refused.
const int kFormat = 1;
const char* const kTemporarySuffix = ".tmp";
// rw-r--r--, as the other files of the work folder.
const mode_t kFileMode = 0644;
const char* const kInvalidText = "Invalid install manifest : ";
// The one table that both RootName and RootOf search, so the names written and the names accepted
// are the same three.
const std::pair<RegistryStore::Root, const char*> kRoots[] = {
    {RegistryStore::Root::LocalMachine, "LocalMachine"},
    {RegistryStore::Root::CurrentUser, "CurrentUser"},
    {RegistryStore::Root::ClassesRoot, "ClassesRoot"},
};

// Every validation failure passes through here, so all messages share the same prefix.
[[noreturn]] void Invalid(const std::string& what)
{
    throw std::runtime_error(kInvalidText + what);
}

// Also fails when object is not an object, so a list item of any type can be passed without
// checking it first.
const Json::Value& Member(const Json::Value& object, const char* name)
{
    if (!object.isObject() || !object.isMember(name))
        Invalid(std::string("missing member ") + name);
    return object[name];
}

wxString Text(const Json::Value& object, const char* name)
{
    const Json::Value& value = Member(object, name);
    if (!value.isString())
        Invalid(std::string("not a text: ") + name);
    return wxString::FromUTF8(value.asString());
}

uint64_t Number(const Json::Value& object, const char* name)
{
    const Json::Value& value = Member(object, name);
    // isUInt64 refuses negative numbers, so a byte count is never below zero.
    if (!value.isUInt64())
        Invalid(std::string("not a byte count: ") + name);
    return value.asUInt64();
}

const Json::Value& List(const Json::Value& object, const char* name)
{
    const Json::Value& value = Member(object, name);
    if (!value.isArray())
        Invalid(std::string("not a list: ") + name);
    return value;
}

wxString ContainedPath(const Json::Value& object)
{
    const wxString path = Text(object, "path");
    if (!InstallManifest::IsContainedPath(path))
        Invalid("path outside the install folder: " + path.utf8_string());
    return path;
}

bool IsHexDigest(const wxString& text)
{
    // SHA-256 gives 32 bytes, written as two hex digits each. Upper-case digits are refused,
    // matching the lower-case form that File::sha256 keeps.
    const size_t kSha256HexLength = 64;
    if (text.length() != kSha256HexLength)
        return false;
    for (const wxChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

Json::Value Utf8(const wxString& text)
{
    return Json::Value(text.utf8_string());
}

} // namespace

const char* const InstallManifest::kFileName = "manifest.json";

// Keeps the folder of the resume file and replaces only its name, so "/work/game/resume.dat" gives
// "/work/game/manifest.json".
wxString InstallManifest::PathNextTo(const wxString& resumeFilePath)
{
    wxFileName name(resumeFilePath);
    name.SetFullName(kFileName);
    return name.GetFullPath();
}

bool InstallManifest::IsContainedPath(const wxString& path)
{
    // A backslash is refused anywhere in the path, so no Windows separator or drive path can pass
    // as part of one name.
    if (path.empty() || path[0] == '/' || path.Find('\\') != wxNOT_FOUND)
        return false;
    // wxTOKEN_RET_EMPTY_ALL also returns empty parts, so "a//b" and "a/" are refused for holding
    // an empty part.
    wxStringTokenizer parts(path, "/", wxTOKEN_RET_EMPTY_ALL);
    while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

wxString InstallManifest::RootName(RegistryStore::Root root)
{
    for (const auto& known : kRoots)
        if (known.first == root)
            return known.second;
    // A root that is not in the table gives an empty name.
    return wxString();
}

bool InstallManifest::RootOf(const wxString& name, RegistryStore::Root* root)
{
    for (const auto& known : kRoots)
        if (name == known.second) {
            *root = known.first;
            return true;
        }
    return false;
}

size_t InstallManifest::CountChecked() const
{
    // Plain files plus the entries of every archive; the archives and their parts are not counted
    // themselves.
    size_t count = files.size();
    for (const Archive& archive : archives)
        count += archive.entries.size();
    return count;
}

std::string InstallManifest::ToJson() const
{
    Json::Value root(Json::objectValue);
    root["format"] = kFormat;
    root["name"] = Utf8(name);
    root["install_folder"] = Utf8(installFolder);
    // Each list is created empty first, so an empty vector still writes [] and FromJson finds the
    // member it requires.
    Json::Value& fileList = root["files"] = Json::Value(Json::arrayValue);
    for (const File& file : files) {
        Json::Value item(Json::objectValue);
        item["path"] = Utf8(file.path);
        item["url"] = Utf8(file.url);
        // UInt64 keeps sizes above 4 GiB exact.
        item["size"] = Json::Value::UInt64(file.size);
        item["sha256"] = Utf8(file.sha256);
        fileList.append(item);
    }
    Json::Value& archiveList = root["archives"] = Json::Value(Json::arrayValue);
    for (const Archive& archive : archives) {
        Json::Value item(Json::objectValue);
        item["url"] = Utf8(archive.url);
        item["size"] = Json::Value::UInt64(archive.size);
        Json::Value& parts = item["parts"] = Json::Value(Json::arrayValue);
        for (const Part& part : archive.parts) {
            Json::Value one(Json::objectValue);
            one["url"] = Utf8(part.url);
            one["size"] = Json::Value::UInt64(part.size);
            parts.append(one);
        }
        Json::Value& entries = item["entries"] = Json::Value(Json::arrayValue);
        for (const Entry& entry : archive.entries) {
            Json::Value one(Json::objectValue);
            one["path"] = Utf8(entry.path);
            one["size"] = Json::Value::UInt64(entry.size);
            one["crc32"] = Json::Value::UInt(entry.crc32);
            // Written as a JSON bool, which FromJson requires.
            one["link"] = entry.link;
            entries.append(one);
        }
        archiveList.append(item);
    }
    Json::Value& shortcutList = root["shortcuts"] = Json::Value(Json::arrayValue);
    for (const wxString& shortcut : shortcuts)
        shortcutList.append(Utf8(shortcut));
    root["menu_entry"] = Utf8(menuEntry);
    Json::Value& keys = root["registry"] = Json::Value(Json::arrayValue);
    for (const RegistryKey& key : registryKeys) {
        Json::Value one(Json::objectValue);
        one["root"] = Utf8(key.root);
        one["path"] = Utf8(key.path);
        keys.append(one);
    }
    Json::StreamWriterBuilder builder;
    // One space of indentation per level, and the text ends with a newline.
    builder["indentation"] = " ";
    return Json::writeString(builder, root) + "\n";
}

InstallManifest InstallManifest::FromJson(const std::string& text)
{
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        // strictRoot requires an object or array at the top, failIfExtra refuses anything after
        // it, and rejectDupKeys refuses a member that is given twice.
        builder["strictRoot"] = true;
        builder["failIfExtra"] = true;
        builder["rejectDupKeys"] = true;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            Invalid("not JSON");
    } catch (const Json::Exception&) {
        // Nesting beyond the reader's stack limit is thrown, not reported.
        Invalid("not JSON");
    }
    if (!root.isObject())
        Invalid("not an object");
    const Json::Value& format = Member(root, "format");
    // Any value other than the integer kFormat is refused, including the text "1".
    if (!format.isInt() || format.asInt() != kFormat)
        Invalid("unknown format");

    InstallManifest manifest;
    manifest.name = Text(root, "name");
    manifest.installFolder = Text(root, "install_folder");
    // "C:\..." as well on Windows.
    if (!wxIsAbsolutePath(manifest.installFolder))
        Invalid("install folder not absolute");
    for (const Json::Value& item : List(root, "files")) {
        File file;
        file.path = ContainedPath(item);
        file.url = Text(item, "url");
        file.size = Number(item, "size");
        file.sha256 = Text(item, "sha256");
        // An empty digest means the configuration gave none; any other value must be 64 lower-case
        // hex digits.
        if (!file.sha256.empty() && !IsHexDigest(file.sha256))
            Invalid("not a SHA-256 digest: " + file.sha256.utf8_string());
        manifest.files.push_back(file);
    }
    for (const Json::Value& item : List(root, "archives")) {
        Archive archive;
        archive.url = Text(item, "url");
        archive.size = Number(item, "size");
        for (const Json::Value& one : List(item, "parts")) {
            Part part;
            part.url = Text(one, "url");
            part.size = Number(one, "size");
            archive.parts.push_back(part);
        }
        // Every archive needs at least one part.
        if (archive.parts.empty())
            Invalid("archive without parts: " + archive.url.utf8_string());
        for (const Json::Value& one : List(item, "entries")) {
            Entry entry;
            entry.path = ContainedPath(one);
            entry.size = Number(one, "size");
            const Json::Value& crc = Member(one, "crc32");
            // isUInt keeps the value within 32 bits, matching Entry::crc32.
            if (!crc.isUInt())
                Invalid("not a CRC-32: " + entry.path.utf8_string());
            entry.crc32 = crc.asUInt();
            const Json::Value& link = Member(one, "link");
            if (!link.isBool())
                Invalid("not a flag: link");
            entry.link = link.asBool();
            archive.entries.push_back(entry);
        }
        manifest.archives.push_back(archive);
    }
    for (const Json::Value& item : List(root, "shortcuts")) {
        if (!item.isString())
            Invalid("not a text: shortcuts");
        manifest.shortcuts.push_back(wxString::FromUTF8(item.asString()));
    }
    manifest.menuEntry = Text(root, "menu_entry");
    for (const Json::Value& item : List(root, "registry")) {
        RegistryKey key;
        key.root = Text(item, "root");
        key.path = Text(item, "path");
        // The name is only checked here; the key keeps it as text, so the Root that was found is
        // not needed.
        RegistryStore::Root ignored;
        if (!RootOf(key.root, &ignored))
            Invalid("unknown registry root: " + key.root.utf8_string());
        manifest.registryKeys.push_back(key);
    }
    return manifest;
}

InstallManifest InstallManifest::Load(const wxString& path)
{
    std::string text;
    {
        // Silences wx's own error messages during the read; the failure is reported by the
        // exception instead.
        wxLogNull quiet;
        wxFFile file;
        wxString content;
        // The content is decoded as UTF-8 and then encoded again to UTF-8 bytes for the JSON
        // reader.
        if (!wxFileExists(path) || !file.Open(path, "rb") || !file.ReadAll(&content, wxConvUTF8))
            throw std::runtime_error("Fail to read install manifest");
        text = content.utf8_string();
    }
    // Called after the block ends, so the file is already closed when parsing starts.
    return FromJson(text);
}

bool InstallManifest::Save(const wxString& path) const
{
    const std::string text = ToJson();
    // Same folder as the manifest, so the rename never crosses file systems.
    const wxString temporary = path + kTemporarySuffix;
    {
        FileDescriptor file = FileDescriptor::CreateFresh(temporary.fn_str(), kFileMode);
        if (!file.IsOpen())
            return false;
        // If writing, syncing or closing fails, the descriptor is closed, the temporary is deleted
        // and the manifest at path is left untouched.
        if (!file.WriteAll(text.data(), text.size()) || !file.Sync() || file.Close() != 0) {
            file.Close();
            wxRemoveFile(temporary);
            return false;
        }
    }
    wxLogNull quiet;
    // Replace runs only after the data is synced, and a failed Replace deletes the temporary, so
    // only the old manifest remains.
    if (!PositionalFile::Replace(temporary, path)) {
        wxRemoveFile(temporary);
        return false;
    }
    return true;
}
