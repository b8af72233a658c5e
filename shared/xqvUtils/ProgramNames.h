// Fixed names by which other programs find the running quillon: the
// uninstaller and a second start look for its main window and lock, and wake
// it with the activation message. Never change them.
#pragma once

namespace Quillon {

inline constexpr const char* kActivateMessageName = "{8D3A5E71-4F0B-4C29-A6E2-93B1C7D05F44}";
inline constexpr const char* kSingleInstanceMutexName = "{2B9F0C6E-7A15-4E83-B4D1-5C8E21A6F93B}";
// The main window's class.
inline constexpr const char* kMainFormClass = "TFarlakeQuillonMainForm";

}  // namespace Quillon
