// The main window's decisions, kept apart from its widgets so that they can be
// checked without a display: the navigation table, the close query, the end of
// the desktop session, the tray icon's state, and the rule that page switches
// and closes wait while a page is busy in a nested loop.
//
// Threads: main thread only, like the window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/xqvOptions/xqvOptions.h"

namespace xqvMainForm {

using xqvOptions::TPage;

struct TNavButton {
    const char* Name;  // component name
    const char* Caption;
    TPage Tag;  // the page it opens; None for Help, which opens the help file
};

inline constexpr std::array<TNavButton, 8> kNavButtons = {{
    {"btn_Quarantine", "Quarantine", TPage::Quarantine},
    {"btn_DeliveryLog", "Delivery Log", TPage::DeliveryLog},
    {"btn_Whitelist", "Whitelist", TPage::Whitelist},
    {"btn_Blacklist", "Blacklist", TPage::Blacklist},
    {"btn_Options", "Options", TPage::Options},
    {"btn_Email", "E-mail Accounts", TPage::Accounts},
    {"btn_Help", "Help", TPage::None},
    {"btn_About", "About", TPage::About},
}};

// The page class of a number, or nullptr for a number outside the table (7 included).
const char* PageClassName(TPage page);

// Whether a navigation button can be used: navigation is on and its target
// exists (a page that is built, or a help viewer for Help).
bool NavButtonEnabled(const TNavButton& button, bool navigationOn, bool (*pageExists)(TPage),
                      bool helpAvailable);

// The close dialog's buttons.
enum class TCloseChoice { Shutdown, Minimize, Cancel };

struct TCloseOutcome {
    bool AllowClose = false;
    bool MinimiseToTray = false;
    bool HideTrayIcon = false;
    bool SetProgramEnding = false;
    bool AskedUser = false;
};

// The close query. ask is called only when the program is not already ending.
template <class Ask>
TCloseOutcome DecideClose(bool programEnding, Ask&& ask) {
    TCloseOutcome out;
    if (programEnding) {
        out.AllowClose = true;
        return out;
    }
    out.AskedUser = true;
    switch (ask()) {
        case TCloseChoice::Shutdown:
            out.SetProgramEnding = true;
            out.MinimiseToTray = true;
            out.HideTrayIcon = true;
            out.AllowClose = true;
            break;
        case TCloseChoice::Minimize:
            out.MinimiseToTray = true;
            break;
        case TCloseChoice::Cancel:
            break;
    }
    return out;
}

struct TEndSessionOutcome {
    int32_t Result = 0;  // 1: the session may end
    bool FreeLearner = false;
    bool SuppressRestartPrompts = false;
    bool SetProgramEnding = false;
    bool CloseNow = false;
};

// The desktop session is ending: refused while a POP3 session is active,
// unless the stop is forced (then it ends as if no session were running).
TEndSessionOutcome DecideEndSession(int32_t sessionCount, bool force = false);

// The tray icon: which image set, which frame, the hint, the pending page, and
// whether the icon is shown (only while minimised to the tray, and only where
// a system tray exists; without one the window minimises normally).
class TTrayState {
  public:
    static constexpr int kFramesPerList = 4;
    static constexpr int kFrameIntervalMs = 200;

    void SetIconList(xqvOptions::TTrayIconList list);
    xqvOptions::TTrayIconList IconList() const { return list_; }
    // Advances the animation; returns the new frame.
    int NextFrame();
    int Frame() const { return frame_; }

    std::string Hint = "Receiving messages...";
    TPage PendingPage = TPage::None;

    // Minimise: to the tray where there is one, else an ordinary minimise.
    // Returns whether the window is to be hidden.
    bool MinimiseToTray(bool trayAvailable);
    void RestoreFromTray() { inTray_ = false; }
    bool InTray() const { return inTray_; }
    bool IconVisible() const { return inTray_; }
    // The tray icon is hidden for good (Shutdown chosen).
    void HideIcon() { inTray_ = false; }

  private:
    xqvOptions::TTrayIconList list_ = xqvOptions::TTrayIconList::ilNormal;
    int frame_ = 0;
    bool inTray_ = false;
};

// Page switches and closes requested while a page runs a nested loop wait
// until that work ends, so that no page is freed under its own handler.
class TPageGuard {
  public:
    // A page enters / leaves a nested loop (EnableNavigation off / on).
    void BeginBusy() { ++busy_; }
    // Ends one busy stretch; when it was the last, returns what was deferred.
    struct TDeferred {
        std::optional<TPage> Page;
        bool Close = false;
    };
    TDeferred EndBusy();
    bool Busy() const { return busy_ > 0; }

    // True when the switch may run now; otherwise it is remembered (the
    // latest request wins).
    bool RequestPage(TPage page);
    bool RequestClose();

  private:
    int busy_ = 0;
    std::optional<TPage> page_;
    bool close_ = false;
};

}  // namespace xqvMainForm
