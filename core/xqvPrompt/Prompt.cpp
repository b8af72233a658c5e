/*
 * Shows the core's messages through the installed IPrompt or, without boxes, as a failure in the
 * program log. While any TPromptBatch lives, OK-only messages are held back instead. The batch
 * depth and the held list are module state shared by ShowPrompt and the batch's destructor. The
 * outermost destructor joins the held texts with JoinPromptTexts and shows them once, under the
 * most serious kind among them.
 */
#include "core/xqvPrompt/Prompt.h"

#include <algorithm>

#include "platform/log/ProgramLog.h"

namespace xqvPrompt {

namespace {

IPrompt* prompt = nullptr;

struct THeld {
    std::string Text;
    TPromptKind Kind;
};
// Counts the live batches; nesting only deepens it, and the held list is flushed when it drops
// back to zero.
int batchDepth = 0;
std::vector<THeld> held;

// The more serious kind wins when messages are shown as one.
int Severity(TPromptKind kind) {
    switch (kind) {
        case TPromptKind::Error:
            return 3;
        case TPromptKind::Warning:
            return 2;
        default:
            return 1;
    }
}

TPromptResult Show(const std::string& text, TPromptKind kind, TPromptButtons buttons) {
    // What a message no one sees counts as: OK for a plain message, No for a question, so a run
    // without boxes never answers Yes.
    const TPromptResult none =
        buttons == TPromptButtons::OK ? TPromptResult::OK : TPromptResult::No;
    try {
        if (PromptShowsBoxes()) return prompt->MessageBox(kPromptCaption, text, kind, buttons);
        platform::log::TellFailure("xqvPrompt", text);
    } catch (...) {
        platform::log::LogCurrentException("xqvPrompt", "Show");
        // A message box that fails must not take its caller down with it.
    }
    return none;
}

}  // namespace

IPrompt* GetPrompt() { return prompt; }
void SetPrompt(IPrompt* p) { prompt = p; }
bool PromptShowsBoxes() { return prompt && prompt->ShowsBoxes(); }

TPromptResult ShowPrompt(const std::string& text, TPromptKind kind, TPromptButtons buttons) {
    if (batchDepth > 0 && buttons == TPromptButtons::OK) {
        // Held messages are compared by exact text, so a repeated text is kept once, with the kind
        // it first came with.
        const bool known =
            std::any_of(held.begin(), held.end(), [&](const THeld& h) { return h.Text == text; });
        if (!known) held.push_back({text, kind});
        return TPromptResult::OK;
    }
    return Show(text, kind, buttons);
}

std::string JoinPromptTexts(const std::vector<std::string>& texts) {
    std::string out;
    // Thirteen texts show the first ten and end with "... and 3 more like these."; an empty list
    // gives an empty string.
    const size_t shown = std::min(texts.size(), TPromptBatch::kMaxShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += "\r\n\r\n";
        out += texts[i];
    }
    if (texts.size() > shown)
        out += "\r\n\r\n... and " + std::to_string(texts.size() - shown) + " more like these.";
    return out;
}

TPromptBatch::TPromptBatch() { ++batchDepth; }

TPromptBatch::~TPromptBatch() {
    if (--batchDepth > 0 || held.empty()) return;
    std::vector<THeld> messages;
    // Swapped out before showing, so the shared list starts empty for the next batch.
    messages.swap(held);
    std::vector<std::string> texts;
    TPromptKind kind = messages.front().Kind;
    for (const THeld& m : messages) {
        texts.push_back(m.Text);
        // Only a strictly higher severity replaces the first message's kind: Information, Warning,
        // Information shows as Warning; Information and Confirmation tie, so whichever came first
        // stays.
        if (Severity(m.Kind) > Severity(kind)) kind = m.Kind;
    }
    Show(JoinPromptTexts(texts), kind, TPromptButtons::OK);
}

}  // namespace xqvPrompt
