// The checks a candidate rules folder must pass before it takes the place of
// the live one: the scoring program's "--lint" run over it, and the standard
// test message (GTUBE) still marked as spam by it. Both run the program
// folder's own scoring program, reading the candidate as its only rules.
//
// Threads: any; each call blocks for its run (at most limit).
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace xqvRules {

// Why the candidate fails the scoring program's check (with the tail of what
// the program wrote); empty when it passes. A check that succeeds but
// complains about the configuration ("config: error parsing conditional ...")
// fails too. stop ends the run early (which then fails). programFolder ends
// in '/'.
std::string LintFailure(const std::string& programFolder, const std::string& candidate,
                        std::chrono::milliseconds limit, std::stop_token stop);

// Why the candidate does not mark the test message as spam; empty when it does.
std::string TestMessageFailure(const std::string& programFolder, const std::string& candidate,
                               std::chrono::milliseconds limit);

}  // namespace xqvRules
