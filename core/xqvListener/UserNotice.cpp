#include "core/xqvListener/UserNotice.h"

#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"

namespace xqvListener {

void TellUser(TMainThreadLink& main, const std::string& notice) {
    platform::log::TellFailure("xqvListener", notice);
    // The prompt is the user interface's; without one the log's line is all.
    main.Post([notice] {
        if (xqvPrompt::GetPrompt()) xqvPrompt::ShowPrompt(notice, xqvPrompt::TPromptKind::Warning);
    });
}

}  // namespace xqvListener
