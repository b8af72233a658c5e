// Where the resident scoring daemon of a rules folder listens: a Unix socket
// in the user's runtime folder, named after the rules folder, so that the
// scoring program finds the daemon of exactly the rules it was asked to use
// (a rules update checks its new rules without it) and two program folders
// never share one. Both the program and the scoring program name it here.
//
// Threads: any thread.
#pragma once

#include <string>

namespace xqvEngine {

// The socket's path for the rules folder (made absolute); empty when there is
// no runtime folder or the path would be too long for a socket.
std::string ScorerSocketPath(const std::string& rulesFolder);

}  // namespace xqvEngine
