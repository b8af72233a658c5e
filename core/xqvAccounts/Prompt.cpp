#include "core/xqvAccounts/Prompt.h"

#include <cstdio>

namespace xqvAccounts {

namespace {
IPrompt* prompt = nullptr;
}

IPrompt* GetPrompt() { return prompt; }
void SetPrompt(IPrompt* p) { prompt = p; }

TPromptResult ShowPrompt(const std::string& text, TPromptKind kind, TPromptButtons buttons) {
    const TPromptResult none =
        buttons == TPromptButtons::OK ? TPromptResult::OK : TPromptResult::No;
    try {
        if (prompt) return prompt->MessageBox(kPromptCaption, text, kind, buttons);
        std::fprintf(stderr, "%s: %s\n", kPromptCaption, text.c_str());
    } catch (...) {
        // A message box that fails must not take its caller down with it.
    }
    return none;
}

}  // namespace xqvAccounts
