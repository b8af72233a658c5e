#include "core/xqvListener/UserNotice.h"

#include <cstdio>

#include "core/xqvPrompt/Prompt.h"

namespace xqvListener {

void TellUser(TMainThreadLink& main, const std::string& notice) {
    std::fprintf(stderr, "quillon: %s\n", notice.c_str());
    // The prompt is the user interface's; without one the line above is all.
    main.Post([notice] {
        if (xqvPrompt::GetPrompt()) xqvPrompt::ShowPrompt(notice, xqvPrompt::TPromptKind::Warning);
    });
}

}  // namespace xqvListener
