// A real X server for a test: Xvfb on a display number it picks itself
// (-displayfd, as a free port is picked), its log in the test's folder, ended
// by its pid when the object goes. The test asks it what windows there are,
// as a window manager or a tray would see them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class XServer {
  public:
    // folder: the test's private folder.
    explicit XServer(const std::string& folder);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when the server could not be started; Error() says why.
    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    // ":<number>", for DISPLAY.
    const std::string& Display() const { return display_; }

    struct TWindow {
        uint32_t Id = 0;
        uint32_t Parent = 0;
        bool TopLevel = false;  // a child of the root window
        bool Viewable = false;  // mapped, and so are its parents
        int Width = 0;
        int Height = 0;
        std::string Name;      // _NET_WM_NAME, else WM_NAME
        std::string Instance;  // the first part of WM_CLASS
    };
    // Every window below the root, parents before their children.
    std::vector<TWindow> Windows() const;
    // Whether a client owns the selection (an atom's name).
    bool SelectionOwned(const std::string& selection) const;

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace testsupport
