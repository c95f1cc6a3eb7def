#pragma once
// Helpers for the window-layer tests: screen capture, pixel reading, timed mouse input, and a
// private home folder for everything the toolkit and its web engine write.

#include "tests/support/TestSupport.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Xlib types go into a namespace of their own (its Window would clash with the configuration's);
// its clashing macros are removed at the end of this header.
namespace uitest::x11 {
#include <X11/Xlib.h>
#include <X11/Xutil.h>
} // namespace uitest::x11

namespace uitest {

// Set up before main(), so that the toolkit, the web engine and their child processes all see it
// (the toolkit caches these folders at start-up).
class PrivateHome
{
  public:
    PrivateHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisko-ui-home-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
        const std::pair<const char*, const char*> folders[] = {{"XDG_CACHE_HOME", ".cache"},
                                                               {"XDG_CONFIG_HOME", ".config"},
                                                               {"XDG_DATA_HOME", ".local/share"},
                                                               {"XDG_STATE_HOME", ".local/state"},
                                                               {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& [variable, relative] : folders) {
            const std::filesystem::path folder = std::filesystem::path(path_) / relative;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(variable, folder.c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// What the X server shows in a rectangle given in screen coordinates. Read on the toolkit's own
// connection, so every drawing request sent before is already done.
inline wxImage CaptureScreen(const wxRect& rect)
{
    using namespace uitest::x11;
    Display* display = reinterpret_cast<Display*>(wxGetX11Display());
    const auto root = XDefaultRootWindow(display);
    wxImage image(rect.GetSize());
    XImage* shot = XGetImage(display, root, rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
    if (!shot)
        return image;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, channel(pixel, shot->red_mask), channel(pixel, shot->green_mask),
                         channel(pixel, shot->blue_mask));
        }
    XDestroyImage(shot);
    return image;
}

// What the screen shows of a window, in the window's own coordinates.
inline wxImage CaptureWindow(wxWindow* window)
{
    return CaptureScreen(wxRect(window->GetScreenPosition(), window->GetSize()));
}

inline wxColour PixelAt(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

inline bool SameColour(const wxColour& a, const wxColour& b, int tolerance = 0)
{
    return std::abs(a.Red() - b.Red()) <= tolerance && std::abs(a.Green() - b.Green()) <= tolerance &&
           std::abs(a.Blue() - b.Blue()) <= tolerance;
}

// Pixels whose colour is not `background`, as a bounding box (empty when there are none).
inline wxRect InkBounds(const wxImage& image, const wxRect& area, const wxColour& background,
                        int tolerance = 40)
{
    int left = area.GetRight() + 1, right = area.x - 1, top = area.GetBottom() + 1, bottom = area.y - 1;
    for (int y = area.y; y <= area.GetBottom(); ++y)
        for (int x = area.x; x <= area.GetRight(); ++x)
            if (!SameColour(PixelAt(image, x, y), background, tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < left)
        return wxRect();
    return wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

// Shows a frame and waits until the server has mapped and painted it.
inline bool ShowAndSettle(wxWindow* frame, const std::function<bool(const wxImage&)>& painted,
                          int timeoutMs = 10000)
{
    frame->Show();
    frame->Raise();
    return testsupport::PumpUntil(
        [&] {
            if (!frame->IsShownOnScreen())
                return false;
            frame->Update();
            return painted(CaptureWindow(frame));
        },
        timeoutMs);
}

// Destroys a top-level window and waits until it is deleted (deletion happens at idle time, which
// a busy web engine may keep from coming on its own).
inline bool DestroyAndWait(wxWindow* window, int timeoutMs = 10000)
{
    wxWeakRef<wxWindow> ref(window);
    window->Destroy();
    return testsupport::PumpUntil(
        [&] {
            if (ref && wxTheApp)
                wxTheApp->ProcessIdle();
            return !ref;
        },
        timeoutMs);
}

// Plays mouse input through the X test extension one step per timer tick, so the event loop
// handles each step before the next one.
class InputScript
{
  public:
    using Step = std::function<void(wxUIActionSimulator&)>;
    static constexpr int kStepMs = 60;

    InputScript& Then(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }
    // A left or right drag from one screen point to another in a few moves.
    InputScript& Drag(const wxPoint& from, const wxPoint& to, int button)
    {
        const int kMoves = 4;
        Then([from](wxUIActionSimulator& sim) { sim.MouseMove(from); });
        Then([button](wxUIActionSimulator& sim) { sim.MouseDown(button); });
        for (int i = 1; i <= kMoves; ++i) {
            const wxPoint at = from + wxPoint((to.x - from.x) * i / kMoves, (to.y - from.y) * i / kMoves);
            Then([at](wxUIActionSimulator& sim) { sim.MouseMove(at); });
        }
        Then([button](wxUIActionSimulator& sim) { sim.MouseUp(button); });
        return *this;
    }
    // Runs every step, then waits for `outcome`; false when that does not happen within the bound.
    bool Run(const std::function<bool()>& outcome, int timeoutMs = 20000)
    {
        size_t next = 0;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (next < steps_.size())
                steps_[next++](simulator_);
        });
        timer.Start(kStepMs);
        const bool done =
            testsupport::PumpUntil([&] { return next == steps_.size() && outcome(); }, timeoutMs);
        timer.Stop();
        steps_.clear();
        return done;
    }

  private:
    std::vector<Step> steps_;
    wxUIActionSimulator simulator_;
};

} // namespace uitest

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef Always
#undef Above
#undef Below
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef Expose
#undef DestroyNotify
#undef CurrentTime
