// The message boxes of the core. The core decides what to tell the user; the
// user interface shows it (skinned, modal) by installing an IPrompt. Without
// one, a message goes to standard error, so a headless run still tells.
//
// Threads: main thread only. The installed prompt is borrowed: whoever
// installs it uninstalls it (nullptr) before it goes.
#pragma once

#include <string>

namespace xqvAccounts {

// The caption of the program's message boxes.
inline constexpr const char* kPromptCaption = "Farlake Quillon";

enum class TPromptKind { Information, Warning, Error, Confirmation };
enum class TPromptButtons { OK, YesNo };
enum class TPromptResult { OK, Yes, No };

class IPrompt {
  public:
    IPrompt() = default;
    virtual ~IPrompt() = default;
    IPrompt(const IPrompt&) = delete;
    IPrompt& operator=(const IPrompt&) = delete;

    // Shows the text (already wrapped where it must be) and returns the button
    // the user chose. Text from outside is shown as plain text.
    virtual TPromptResult MessageBox(const std::string& caption, const std::string& text,
                                     TPromptKind kind, TPromptButtons buttons) = 0;
};

IPrompt* GetPrompt();
void SetPrompt(IPrompt* prompt);

// Shows a message through the installed prompt; never throws. Without a prompt
// the text goes to standard error, and a question counts as answered No.
TPromptResult ShowPrompt(const std::string& text, TPromptKind kind,
                         TPromptButtons buttons = TPromptButtons::OK);

}  // namespace xqvAccounts
