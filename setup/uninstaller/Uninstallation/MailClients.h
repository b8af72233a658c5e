// The mail clients' settings that the tray program and its plug-ins change,
// given back before anything is removed, and what of ours is left in them
// taken out afterwards.
//
// Normally each client's settings are the user's own again once quillon has
// closed (Outlook Express) or the client has closed with its plug-in
// (Outlook, Eudora). What a killed program or client left pointing at a
// listener is put back here, from what was saved beside it: Outlook
// Express's saved server in the account key, Outlook's mirror under the
// product key, Eudora's backup keys in eudora.ini. Only values that still
// hold what was left there are changed; what the user edited since stays.
//
// Threads: the uninstaller's thread. Nothing throws.
#pragma once

#include <string>
#include <vector>

namespace Uninstallation {

struct TMailClientReport {
    // What could not be given back, one text each.
    std::vector<std::string> Failures;
    // What was left as it was for want of anything to restore from.
    std::vector<std::string> Notes;
};

// Outlook Express accounts, Outlook accounts, Eudora's personalities and its
// filter rule. The Eudora folder comes from the plug-in's "DataPath".
TMailClientReport RestoreMailClients();

// Outlook Express's mail rule "FLQN" of every identity, then the program's
// values in every account key.
TMailClientReport CleanOutlookExpress();

}  // namespace Uninstallation
