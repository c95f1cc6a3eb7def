/*
 * Builds a shell link to a program, with its quoted arguments, the target's folder as working
 * folder and the name as description. Save sets up COM for the call through ComScope, holds each
 * interface in a ComPointer so it is released on every return path, and returns 0 or the failing
 * HRESULT as an int. Text joins the target and arguments into one command line, all quoted the
 * same way.
 */
#include "platform/DesktopShortcut.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>

// A shell link (.lnk) made through IShellLinkW and saved through IPersistFile. A file named as
// the desktop entry of Linux is saved under the same name with ".lnk".
namespace {
const wchar_t* const kEntryExtension = L".desktop";
const wchar_t* const kLinkExtension = L".lnk";

template <typename T> struct ComReleaser
{
    void operator()(T* object) const { object->Release(); }
};
template <typename T> using ComPointer = std::unique_ptr<T, ComReleaser<T>>;

class ComScope
{
  public:
    // S_FALSE, meaning COM is already set up in the same model, also counts as success and must be
    // balanced too, which is why the destructor tests SUCCEEDED.
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // RPC_E_CHANGED_MODE: the thread has COM already, in the other model, which serves as well.
    bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT Result() const { return result_; }

  private:
    HRESULT result_;
};

std::wstring LinkPath(const wxString& path)
{
    std::wstring link = path.ToStdWstring();
    const std::wstring entry = kEntryExtension;
    // ".desktop" is matched case-sensitively and replaced, while ".lnk" is kept in any case:
    // "Game.desktop" becomes "Game.lnk", "Game.LNK" stays, and "Game" becomes "Game.lnk".
    if (link.size() >= entry.size() && link.compare(link.size() - entry.size(), entry.size(), entry) == 0)
        link.resize(link.size() - entry.size());
    else if (wxString(link).Lower().EndsWith(kLinkExtension))
        return link;
    return link + kLinkExtension;
}
} // namespace

DesktopShortcut::DesktopShortcut(const wxString& name, const wxString& target, const std::vector<wxString>& arguments)
    : name_(name), target_(target), arguments_(arguments)
{
}

// Words with a blank or a quote are quoted the way the C runtime splits a command line.
wxString DesktopShortcut::QuoteArgument(const wxString& argument)
{
    // Words without blanks or quotes pass unchanged. An empty argument becomes "", so it still
    // counts as one argument.
    if (!argument.empty() && argument.find_first_of(" \t\"") == wxString::npos)
        return argument;
    wxString quoted = "\"";
    size_t backslashes = 0;
    for (const wxUniChar c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote: there they are doubled and one more escapes the
        // quote, so say "hi" becomes "say \"hi\"".
        quoted += wxString('\\', c == '"' ? backslashes * 2 + 1 : backslashes);
        backslashes = 0;
        quoted += c;
    }
    return quoted + wxString('\\', backslashes * 2) + "\"";
}

wxString DesktopShortcut::EscapeValue(const wxString& value)
{
    return value;
}

wxString DesktopShortcut::FolderOf(const wxString& path)
{
    const size_t last = path.find_last_of("\\/");
    if (last == wxString::npos)
        return wxString();
    // C:\Games\x.exe gives C:\Games, \x gives the root \, and a bare file name gives an empty
    // string.
    return last == 0 ? path.Left(1) : path.Left(last);
}

// The link's command line, as the shell runs it.
wxString DesktopShortcut::Text() const
{
    wxString text = QuoteArgument(target_);
    for (const wxString& argument : arguments_)
        text += " " + QuoteArgument(argument);
    return text;
}

wxString DesktopShortcut::FileExtension()
{
    return kLinkExtension;
}

int DesktopShortcut::Save(const wxString& path) const
{
    // Declared first, so it is destroyed last, after both interface pointers have been released.
    const ComScope com;
    if (!com.Usable())
        return static_cast<int>(com.Result());
    IShellLinkW* rawLink = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        reinterpret_cast<void**>(&rawLink));
    if (FAILED(result))
        return static_cast<int>(result);
    const ComPointer<IShellLinkW> link(rawLink);
    wxString arguments;
    for (const wxString& argument : arguments_)
        arguments += (arguments.empty() ? "" : " ") + QuoteArgument(argument);
    if (FAILED(result = link->SetPath(target_.wc_str())) || FAILED(result = link->SetArguments(arguments.wc_str())) ||
        FAILED(result = link->SetWorkingDirectory(FolderOf(target_).wc_str())) ||
        FAILED(result = link->SetDescription(name_.wc_str())))
        return static_cast<int>(result);
    IPersistFile* rawFile = nullptr;
    if (FAILED(result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile))))
        return static_cast<int>(result);
    const ComPointer<IPersistFile> file(rawFile);
    const std::wstring target = LinkPath(path);
    ::DeleteFileW(target.c_str());
    result = file->Save(target.c_str(), TRUE);
    return FAILED(result) ? static_cast<int>(result) : 0;
}
