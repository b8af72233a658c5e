// The main window's page numbers. The window's page table, its navigation
// buttons and tray menu, the pop-ups' links and the automation server open
// pages by them; the options store names by them the page that the window's
// next restore opens first (the tray state), which is why they live below the
// user interface. 7 is no page, and None (0) opens nothing.
#pragma once

namespace xqvOptions {

enum class TPage : int {
    None = 0,
    Options = 1,
    Accounts = 2,
    Whitelist = 3,
    Blacklist = 4,
    Quarantine = 5,
    DeliveryLog = 6,
    About = 8,
};

}  // namespace xqvOptions
