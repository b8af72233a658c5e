#include "core/xqvListener/UserNotice.h"

#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"

namespace xqvListener {

void TellUser(TMainThreadLink& main, const std::string& notice) {
    platform::log::TellFailure("xqvListener", notice);
    // The box is the user interface's; without one (no display) the log's
    // line is all, or the user would read it twice.
    main.Post([notice] {
        if (xqvPrompt::PromptShowsBoxes())
            xqvPrompt::ShowPrompt(notice, xqvPrompt::TPromptKind::Warning);
    });
}

}  // namespace xqvListener
