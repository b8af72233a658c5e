// The message boxes of the core. The core decides what to tell the user; the
// user interface shows it (skinned, modal) by installing an IPrompt. Without
// one, or while it shows no boxes (no display, the program stopping), a
// message goes to the program log as a failure the user is told of (standard
// error and the journal), so a headless run still tells.
//
// Threads: main thread only. The installed prompt is borrowed: whoever
// installs it uninstalls it (nullptr) before it goes.
#pragma once

#include <string>
#include <vector>

namespace xqvPrompt {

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
    // False while no one could see a box: MessageBox is not called then.
    virtual bool ShowsBoxes() const { return true; }
};

IPrompt* GetPrompt();
void SetPrompt(IPrompt* prompt);
// Whether a message comes up as a box now (a prompt is installed and shows
// boxes), rather than as a line of the program log.
bool PromptShowsBoxes();

// Shows a message through the installed prompt; never throws. Without a box
// the text goes to the program log, and a question counts as answered No.
// While a TPromptBatch lives, a message with the OK button alone is held back
// for the batch instead (and counts as answered OK).
TPromptResult ShowPrompt(const std::string& text, TPromptKind kind,
                         TPromptButtons buttons = TPromptButtons::OK);

// Gathers the OK messages shown while it lives and shows them as one message
// when the outermost batch ends, so that a start where 130 accounts fail asks
// the user to close one box, not 130. The same text is shown once. A batch
// made inside another joins the outer one. Questions are never held back.
class TPromptBatch {
  public:
    // More messages than this are counted rather than shown.
    static constexpr size_t kMaxShown = 10;

    TPromptBatch();
    ~TPromptBatch();
    TPromptBatch(const TPromptBatch&) = delete;
    TPromptBatch& operator=(const TPromptBatch&) = delete;
};

// The one message that stands for several (what a batch shows): the texts
// apart by a blank line, at most kMaxShown of them and a count of the rest.
std::string JoinPromptTexts(const std::vector<std::string>& texts);

}  // namespace xqvPrompt
