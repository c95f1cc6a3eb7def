#pragma once

#include <wx/string.h>

#include <vector>

// An XDG desktop entry that starts one program: the desktop's form of a shell link.
class DesktopShortcut
{
  public:
    DesktopShortcut(const wxString& name, const wxString& target, const std::vector<wxString>& arguments);

    // The window class (WM_CLASS) of the program's windows, so that docks tie them to the entry.
    void SetWindowClass(const wxString& windowClass) { windowClass_ = windowClass; }
    // What menus show beside the name: a tooltip, a themed icon's name (or an icon file's path)
    // and the menu categories ("Game;"). Keys left empty are not written.
    void SetDescription(const wxString& comment, const wxString& icon, const wxString& categories)
    {
        comment_ = comment;
        icon_ = icon;
        categories_ = categories;
    }

    // A desktop action (a launcher's right-click menu): `id` names it in the file, `name` is shown,
    // and it starts `target` with `arguments`. Shell links have none; the Windows half leaves them.
    void AddAction(const wxString& id, const wxString& name, const wxString& target,
                   const std::vector<wxString>& arguments)
    {
        actions_.push_back({id, name, target, arguments});
    }

    // The file's text: Exec quotes every word (and starts a target with "%" in its path through
    // /usr/bin/env, which GLib can find), Path is the target's folder.
    wxString Text() const;
    // Writes the entry with the executable bit, replacing a file of the same name.
    // 0 on success, else the system's error code.
    int Save(const wxString& path) const;

    // One Exec word, quoted for the Exec key (before the file's own escaping).
    static wxString QuoteArgument(const wxString& argument);
    // Escapes a value of a string key of the file.
    static wxString EscapeValue(const wxString& value);
    // The folder part of a path, without its trailing separator; empty when there is none.
    static wxString FolderOf(const wxString& path);
    // How the saved file's name ends (".desktop"), so that callers find the file again.
    static wxString FileExtension();

  private:
    struct Action
    {
        wxString id;
        wxString name;
        wxString target;
        std::vector<wxString> arguments;
    };
    // The Exec value of a target with its arguments.
    static wxString ExecLine(const wxString& target, const std::vector<wxString>& arguments);

    wxString name_;
    wxString target_;
    std::vector<wxString> arguments_;
    wxString windowClass_;
    wxString comment_;
    wxString icon_;
    wxString categories_;
    std::vector<Action> actions_;
};
