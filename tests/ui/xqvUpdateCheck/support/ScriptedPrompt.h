// The program's message boxes answered from a script and recorded, for the
// tests of the windows that ask the user.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/xqvAccounts/Prompt.h"

namespace uitest {

struct TShownPrompt {
    std::string Text;
    xqvAccounts::TPromptKind Kind;
    xqvAccounts::TPromptButtons Buttons;
};

// Installed while it lives. Questions get the next scripted answer (No when
// the script is empty); OK boxes are answered OK.
class TScriptedPrompt : public xqvAccounts::IPrompt {
  public:
    TScriptedPrompt() { xqvAccounts::SetPrompt(this); }
    ~TScriptedPrompt() override { xqvAccounts::SetPrompt(nullptr); }

    xqvAccounts::TPromptResult MessageBox(const std::string&, const std::string& text,
                                          xqvAccounts::TPromptKind kind,
                                          xqvAccounts::TPromptButtons buttons) override {
        Shown.push_back({text, kind, buttons});
        if (buttons == xqvAccounts::TPromptButtons::OK) return xqvAccounts::TPromptResult::OK;
        if (Answers.empty()) return xqvAccounts::TPromptResult::No;
        const auto answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& p : Shown) texts.push_back(p.Text);
        return texts;
    }

    std::deque<xqvAccounts::TPromptResult> Answers;
    std::vector<TShownPrompt> Shown;
};

}  // namespace uitest
