#include "plugins/eudora/Prompt.h"

#include <cstdio>

#include "platform/log/ProgramLog.h"

namespace plugin {

namespace {
IPluginPrompt* prompt = nullptr;
}

void SetPluginPrompt(IPluginPrompt* p) { prompt = p; }

void ShowNotice(const std::string& text, TNoticeKind kind) {
    try {
        if (prompt) {
            prompt->Notice(text, kind);
            return;
        }
        std::fprintf(stderr, "Farlake Quillon: %s\n", text.c_str());
    } catch (...) {
        platform::log::LogCurrentException("plugins/eudora", "ShowNotice");
        // A notice that cannot be shown must not take the host down.
    }
}

}  // namespace plugin
