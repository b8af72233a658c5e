// The address of the maker's dispatch service: one page path whose query
// carries the distribution and affiliate codes the installer stored, a page
// code saying what is wanted, and the version of the tray program. Web pages
// opened in the browser, the status line and the update archives are all
// asked for through it.
//
// Threads: any thread; no state of its own (the codes and the host are read
// from the registry at each call). Never throws.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shared/RegistrySchema/RegistrySchema.h"

namespace Affiliates {

// The codes key under HKEY_CURRENT_USER, which every caller passes, and the
// maker key under HKEY_LOCAL_MACHINE, which holds "Mo".
inline constexpr std::string_view kCodesKey = RegistrySchema::kCodesKey;
inline constexpr std::string_view kMakerKey = RegistrySchema::kMakerKey;

// The value names of the reseller file's lines, in its order.
inline constexpr std::array<std::string_view, 7> AffiliateValueNames = {"Aff", "Prd", "Dsc", "Sal",
                                                                        "Sup", "Web", "Mo"};

// Page codes the callers ask for.
namespace PageCode {
inline constexpr std::string_view WebPage = "1";
inline constexpr std::string_view ProgramDownload = "2";
inline constexpr std::string_view Support = "4";
inline constexpr std::string_view Home = "5";
inline constexpr std::string_view Product = "6";
inline constexpr std::string_view SetupFinished = "11";
inline constexpr std::string_view StatusLine = "13";
inline constexpr std::string_view LearningDatabase = "14";
inline constexpr std::string_view Feedback = "20";
inline constexpr std::string_view UninstallFeedback = "33";
inline constexpr std::string_view RulesUpdate = "35";
}  // namespace PageCode

// Registry place of the dispatch host (HKEY_CURRENT_USER, string value): the
// scheme and host, with a port when needed ("https://dispatch.farlake.com",
// "http://127.0.0.1:8080"). A missing or empty value, or one that is not an
// http or https address, means kDefaultDispatchHost.
inline constexpr std::string_view kDispatchOptionsKey = RegistrySchema::kDispatchHost.Key;
inline constexpr std::string_view kDispatchHostValue = RegistrySchema::kDispatchHost.Name;
inline constexpr std::string_view kDefaultDispatchHost = RegistrySchema::kDispatchHost.DefaultText;

// The host in force, without a trailing '/'.
std::string DispatchHost();

// The dispatch address for the page code: the host, "/php/disp0201.php" and
// the query pc, rc, ps ("T"), oc, mjv, mnv, bld, cd, dcc, drc, mo, sid, filled
// from the codes under codesKey (HKEY_CURRENT_USER), "Mo" of the maker key and
// the version of the program file. Every value is percent-encoded, so a stored
// code cannot add keys or cut the query short; an unreadable code is empty.
// Empty when the program file does not exist.
std::string BuildDispatchURL(std::string_view codesKey, std::string_view pageCode,
                             const std::string& programPath);

}  // namespace Affiliates
