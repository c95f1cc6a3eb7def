/*
 * Keeps RegistryStore's keys in the Windows registry, always in its 32-bit view. A Key holds only
 * its name, the root's short form joined to a normalized path. Each of its calls reopens the key
 * from that name through OpenNamed and closes it on return. CreateKey and OpenKey go through
 * Resolve, which opens or creates the key once to check it before handing out a Key. DeleteKey
 * removes a key together with all its subkeys. The folder given to a store is kept but plays no
 * part.
 */
#include "platform/RegistryStore.h"

#include <wx/arrstr.h>

#include <windows.h>

#include <memory>
#include <type_traits>

// The registry itself. A key is named by its root and path ("HKLM\<path>") and opened for each
// call, so that an open Key holds no handle across the program's waits.
namespace {
const wxChar kKeySeparator = '\\';
const char* const kLocalMachine = "HKLM";
const char* const kCurrentUser = "HKCU";
const char* const kClassesRoot = "HKCR";
// The view a 32-bit program sees: the games' own tools and uninstallers look there.
const REGSAM kView = KEY_WOW64_32KEY;
// Sizes the buffer that Values reuses for every value name it enumerates.
const DWORD kMaxValueNameChars = 16384;

struct KeyCloser
{
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer<HKEY>::type, KeyCloser>;

// Any root other than CurrentUser or ClassesRoot is named HKLM.
const char* RootName(RegistryStore::Root root)
{
    switch (root) {
    case RegistryStore::Root::CurrentUser:
        return kCurrentUser;
    case RegistryStore::Root::ClassesRoot:
        return kClassesRoot;
    case RegistryStore::Root::LocalMachine:
        break;
    }
    return kLocalMachine;
}

// The reverse of RootName: any name other than HKCU or HKCR opens under HKEY_LOCAL_MACHINE.
HKEY RootKey(const wxString& name)
{
    if (name == kCurrentUser)
        return HKEY_CURRENT_USER;
    if (name == kClassesRoot)
        return HKEY_CLASSES_ROOT;
    return HKEY_LOCAL_MACHINE;
}

// "HKLM\a\b" into the root's handle and "a\b".
KeyHandle OpenNamed(const wxString& named, REGSAM access, bool create)
{
    // A name with no separator gives that whole name as the root and an empty path.
    const wxString root = named.BeforeFirst(kKeySeparator);
    const wxString path = named.AfterFirst(kKeySeparator);
    HKEY key = nullptr;
    LSTATUS status;
    if (create)
        status = ::RegCreateKeyExW(RootKey(root), path.wc_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   access | kView, nullptr, &key, nullptr);
    else
        status = ::RegOpenKeyExW(RootKey(root), path.wc_str(), 0, access | kView, &key);
    // On failure the handle is null, which callers test for, and no close is attempted.
    return KeyHandle(status == ERROR_SUCCESS ? key : nullptr);
}

// Key paths are split at "\" as written; empty parts (doubled or trailing separators) go.
wxString NormalPath(const wxString& path)
{
    wxString normal;
    // Passing '\0' as the escape character turns escaping off, so every backslash splits. For
    // example, "a\\b\" gives the parts a, empty, b, empty, which become "a\b".
    for (const wxString& part : wxSplit(path, kKeySeparator, '\0')) {
        if (part.empty())
            continue;
        if (!normal.empty())
            normal += kKeySeparator;
        normal += part;
    }
    return normal;
}
} // namespace

RegistryStore::Key::Key(wxString file) : file_(std::move(file)) {}

bool RegistryStore::Key::SetString(const wxString& name, const wxString& value)
{
    const KeyHandle key = OpenNamed(file_, KEY_SET_VALUE, false);
    if (!key)
        return false;
    const std::wstring data = value.ToStdWstring();
    // The size counts the terminating null, so "abc" is stored as 4 wide characters, that is 8
    // bytes.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    // An empty name writes the key's default value.
    return ::RegSetValueExW(key.get(), name.empty() ? nullptr : static_cast<const wchar_t*>(name.wc_str()), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
}

bool RegistryStore::Key::GetString(const wxString& name, wxString* value) const
{
    const KeyHandle key = OpenNamed(file_, KEY_QUERY_VALUE, false);
    if (!key)
        return false;
    const wchar_t* valueName = name.empty() ? nullptr : static_cast<const wchar_t*>(name.wc_str());
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The first query only learns the type and size. The extra character leaves room for a
    // terminator when the stored data has none or an odd byte count.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &bytes) !=
        ERROR_SUCCESS)
        return false;
    data.resize(bytes / sizeof(wchar_t));
    // Stored strings may carry their own nulls at the end, and these are dropped.
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    *value = wxString(data);
    return true;
}

// In the registry's own order, which for values written once is the order of writing.
std::vector<std::pair<wxString, wxString>> RegistryStore::Key::Values() const
{
    std::vector<std::pair<wxString, wxString>> values;
    const KeyHandle key = OpenNamed(file_, KEY_QUERY_VALUE, false);
    if (!key)
        return values;
    std::wstring name(kMaxValueNameChars, L'\0');
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites length with the name's length, so it is reset to the buffer
        // size each round.
        DWORD length = kMaxValueNameChars;
        DWORD type = 0;
        // Any failure, the end of the values included, stops the enumeration.
        if (::RegEnumValueW(key.get(), index, &name[0], &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            continue;
        const wxString valueName(name.c_str(), length);
        wxString value;
        // Each string is read again through GetString, which reopens the key by its name.
        if (GetString(valueName, &value))
            values.emplace_back(valueName, value);
    }
    return values;
}

// The folder has no part here: every store is the system's registry.
RegistryStore::RegistryStore() : RegistryStore(DefaultFolder()) {}

RegistryStore::RegistryStore(const wxString& folder) : folder_(folder) {}

wxString RegistryStore::DefaultFolder()
{
    return wxString();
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
    const wxString normal = NormalPath(path);
    // An empty or all-separator path fails, so the root itself is never deleted.
    if (normal.empty())
        return false;
    HKEY key = nullptr;
    const LSTATUS opened =
        ::RegOpenKeyExW(RootKey(wxString(RootName(root))), normal.wc_str(), 0,
                        DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | kView, &key);
    // A key that does not exist counts as deleted.
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const KeyHandle handle(key);
    // The subkeys first: RegDeleteKeyExW removes only a key without any.
    if (::RegDeleteTreeW(key, nullptr) != ERROR_SUCCESS)
        return false;
    // The key itself is removed from its root in the same 32-bit view.
    return ::RegDeleteKeyExW(RootKey(wxString(RootName(root))), normal.wc_str(), kView, 0) == ERROR_SUCCESS;
}

std::unique_ptr<RegistryStore::Key> RegistryStore::Resolve(Root root, const wxString& path, bool create) const
{
    const wxString normal = NormalPath(path);
    if (normal.empty())
        return nullptr;
    // For example, CurrentUser with "Software\\X\" gives "HKCU\Software\X".
    const wxString named = wxString(RootName(root)) + kKeySeparator + normal;
    // This only probes: the handle closes at once, and creating also asks for write access so the
    // key can be written later.
    if (!OpenNamed(named, KEY_QUERY_VALUE | (create ? KEY_SET_VALUE : 0), create))
        return nullptr;
    return std::make_unique<Key>(named);
}
