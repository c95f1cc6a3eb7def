// Prints what the shell reads from a shortcut (.lnk): its target, arguments and working folder,
// one per line, in UTF-8. The scenario under Wine checks a shortcut as Explorer would open it.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

// Exit codes are 2 when the argument count is wrong and 1 when any COM call or shortcut read
// fails; wmain returns 0 after printing.
const int kUsage = 2;
const int kUnreadable = 1;

std::string Utf8(const wchar_t* text)
{
    // With a null buffer and a length of -1, the call returns the bytes the null-terminated text
    // needs, terminator included, or 0 on failure.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // Both 0 (the conversion failed) and 1 (empty input, terminator only) give an empty string.
    if (size <= 1)
        return std::string();
    std::string out(static_cast<size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

class Com
{
  public:
    // S_FALSE, returned when the thread is already initialised, also counts as success and still
    // needs its matching CoUninitialize.
    Com() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~Com()
    {
        if (ok_)
            ::CoUninitialize();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

  private:
    bool ok_;
};

template <class T> class Ref
{
  public:
    Ref() = default;
    ~Ref()
    {
        if (p_)
            p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** Out() { return &p_; }
    T* operator->() const { return p_; }

  private:
    T* p_ = nullptr;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: shell_link_reader file.lnk\n", stderr);
        return kUsage;
    }
    // Declared before the Ref objects so that they are destroyed, and their interfaces released,
    // before COM is uninitialised.
    const Com com;
    Ref<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.Out()))))
        return kUnreadable;
    Ref<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()))) ||
        FAILED(file->Load(argv[1], STGM_READ)))
        return kUnreadable;
    // Each buffer is one element longer than the count passed and is zero-filled, so it stays
    // terminated.
    wchar_t target[MAX_PATH + 1] = {};
    wchar_t arguments[INFOTIPSIZE + 1] = {};
    wchar_t folder[MAX_PATH + 1] = {};
    if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) ||
        FAILED(link->GetArguments(arguments, INFOTIPSIZE)) || FAILED(link->GetWorkingDirectory(folder, MAX_PATH)))
        return kUnreadable;
    std::printf("%s\n%s\n%s\n", Utf8(target).c_str(), Utf8(arguments).c_str(), Utf8(folder).c_str());
    return 0;
}
