// The program's message boxes answered from a script and recorded, for the
// tests of the windows that ask the user.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/xqvPrompt/Prompt.h"

namespace uitest {

struct TShownPrompt {
    std::string Text;
    xqvPrompt::TPromptKind Kind;
    xqvPrompt::TPromptButtons Buttons;
};

// Installed while it lives. Questions get the next scripted answer (No when
// the script is empty); OK boxes are answered OK.
class TScriptedPrompt : public xqvPrompt::IPrompt {
  public:
    TScriptedPrompt() { xqvPrompt::SetPrompt(this); }
    ~TScriptedPrompt() override { xqvPrompt::SetPrompt(nullptr); }

    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons buttons) override {
        Shown.push_back({text, kind, buttons});
        if (buttons == xqvPrompt::TPromptButtons::OK) return xqvPrompt::TPromptResult::OK;
        if (Answers.empty()) return xqvPrompt::TPromptResult::No;
        const auto answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& p : Shown) texts.push_back(p.Text);
        return texts;
    }

    std::deque<xqvPrompt::TPromptResult> Answers;
    std::vector<TShownPrompt> Shown;
};

}  // namespace uitest
