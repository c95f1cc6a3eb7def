#pragma once

#include <wx/string.h>

// Who this instance is and where it keeps its files: the instance id (SHA-1 of the
// configuration URL), the configuration URL and the work folder.
class BaseInfo
{
public:
    BaseInfo() = default;

    // 40 lower-case hexadecimal digits: the SHA-1 digest of the URL's UTF-8 bytes.
    static wxString ComputeInstanceId(const wxString& configUrl);
    // <data folder>/Orvane/<executable name>/<instance id>/, ending with a separator.
    static wxString ComputeWorkFolder(const wxString& instanceId);

    // Stores the identity and creates the work folder with its missing parents. A folder that
    // cannot be created is not an error here; it shows later as a log that cannot be opened.
    void Initialize(const wxString& instanceId, const wxString& configUrl);

    const wxString& InstanceId() const { return instanceId_; }
    const wxString& ConfigUrl() const { return configUrl_; }
    const wxString& WorkFolder() const { return workFolder_; }

private:
    wxString instanceId_;
    wxString configUrl_;
    wxString workFolder_;
};
