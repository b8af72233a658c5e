/*
 * Decisions and small state holders for the main window, with no widgets. They cover page class
 * names, whether a navigation button is usable, the end-of-session outcome, the tray animation
 * frame, and TPageGuard. TPageGuard counts nested busy stretches and keeps the latest page or
 * close request until the count reaches zero.
 */
#include "ui/xqvMainForm/MainFormLogic.h"

namespace xqvMainForm {

const char* PageClassName(TPage page) {
    switch (page) {
        case TPage::Options:
            return "TOptionsFrom";
        case TPage::Accounts:
            return "TAccountsForm";
        case TPage::Whitelist:
            return "TWhiteListForm";
        case TPage::Blacklist:
            return "TBlackListForm";
        case TPage::Quarantine:
            return "TQuarantineForm";
        case TPage::DeliveryLog:
            return "TDeliveryLogForm";
        case TPage::About:
            return "TFarlakeForm";
        default:
            return nullptr;
    }
}

bool NavButtonEnabled(const TNavButton& button, bool navigationOn, bool (*pageExists)(TPage),
                      bool helpAvailable) {
    if (!navigationOn) return false;
    // Help (Tag None) depends only on a help viewer. The other buttons need a registered page, and
    // a null pageExists counts as none.
    if (button.Tag == TPage::None) return helpAvailable;
    return pageExists && pageExists(button.Tag);
}

TEndSessionOutcome DecideEndSession(int32_t sessionCount, bool force) {
    TEndSessionOutcome out;
    // Example: sessionCount 2, force false gives Result 0 with every flag false. sessionCount 0,
    // or force true, gives Result 1 with every action set.
    if (sessionCount >= 1 && !force) return out;
    out.Result = 1;
    out.FreeLearner = true;
    out.SuppressRestartPrompts = true;
    out.SetProgramEnding = true;
    out.CloseNow = true;
    return out;
}

void TTrayState::SetIconList(xqvOptions::TTrayIconList list) {
    if (list == list_) return;
    list_ = list;
    // A new set restarts at frame 0; setting the same set again leaves the frame alone.
    frame_ = 0;
}

int TTrayState::NextFrame() {
    // With kFramesPerList 4 the frames run 0,1,2,3,0.
    frame_ = (frame_ + 1) % kFramesPerList;
    return frame_;
}

bool TTrayState::MinimiseToTray(bool trayAvailable) {
    inTray_ = trayAvailable;
    return trayAvailable;
}

TPageGuard::TDeferred TPageGuard::EndBusy() {
    TDeferred out;
    // An unmatched EndBusy leaves the count at 0. Deferred requests are handed out only at zero,
    // and cleared so each runs once.
    if (busy_ > 0) --busy_;
    if (busy_ > 0) return out;
    out.Page = page_;
    out.Close = close_;
    page_.reset();
    close_ = false;
    return out;
}

bool TPageGuard::RequestPage(TPage page) {
    if (!Busy()) return true;
    page_ = page;
    return false;
}

bool TPageGuard::RequestClose() {
    if (!Busy()) return true;
    close_ = true;
    return false;
}

}  // namespace xqvMainForm
