#include "platform/ProgramLauncher.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {
// The shell's default for a file (its "open", a program's run) is in the registry, not here.
const char* const kShellDefault = "shell default";
const std::array<unsigned char, 2> kImageMagic = {'M', 'Z'};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// ShellExecuteEx may hand the file to a COM server of the shell: it wants COM on the thread.
class ComScope
{
  public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT result_;
};
} // namespace

ProgramLauncher::ProgramLauncher() : opener_(kShellDefault) {}

// A PE image starts with the "MZ" of its DOS stub.
bool ProgramLauncher::IsProgram(const wxString& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.wc_str(), L"rb"));
    if (!file)
        return false;
    std::array<unsigned char, 2> header{};
    return std::fread(header.data(), 1, header.size(), file.get()) == header.size() && header == kImageMagic;
}

// The shell starts programs and opens documents alike; there is no execute bit to set.
// Windows runs a program by its file type; there is no execute bit to give.
bool ProgramLauncher::MakeRunnable(const wxString&, const wxString&, wxString&)
{
    return true;
}

bool ProgramLauncher::Start(const wxString& path, const wxString&)
{
    lastError_.clear();
    wxFileName name(path);
    name.MakeAbsolute();
    const wxString program = name.GetFullPath();
    const DWORD attributes = ::GetFileAttributesW(program.wc_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        lastError_ = "Program not found : " + program + " (" + wxSysErrorMsgStr(::GetLastError()) + ")";
        return false;
    }
    if (Spawn(program, wxString(), name.GetPath()))
        return true;
    lastError_ = "Fail to start program : " + program + " (" + lastError_ + ")";
    return false;
}

bool ProgramLauncher::Spawn(const wxString& program, const wxString& argument, const wxString& folder)
{
    const ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = program.wc_str();
    info.lpParameters = argument.empty() ? nullptr : argument.wc_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.wc_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        lastError_ = wxSysErrorMsgStr(::GetLastError());
        return false;
    }
    // Not waited for: the handle only says the program was started.
    if (info.hProcess)
        ::CloseHandle(info.hProcess);
    return true;
}
