#include "ui/xqvHelp/xqvHelp.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/log/ProgramLog.h"
#include "platform/process/ProgramFolder.h"
#include "platform/shell/Browser.h"

namespace xqvHelp {

using xqvOptions::TPage;

namespace {

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Topics are our own names: letters, digits and '-', nothing that could
// leave the help folder.
bool IsTopicName(const std::string& topic) {
    if (topic.empty()) return false;
    for (char c : topic)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

std::string TopicOfPage(TPage page) {
    switch (page) {
        case TPage::Options:
            return "options";
        case TPage::Accounts:
            return "accounts";
        case TPage::Whitelist:
            return "whitelist";
        case TPage::Blacklist:
            return "blacklist";
        case TPage::Quarantine:
            return "quarantine";
        case TPage::DeliveryLog:
            return "delivery-log";
        case TPage::About:
            return "about";
        default:
            return kIndexTopic;
    }
}

std::string HelpPagePath(const std::string& programFolder, const std::string& topic) {
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder += std::string(kHelpFolder) + "/";
    if (IsTopicName(topic) && IsFile(folder + topic + ".html")) return folder + topic + ".html";
    const std::string index = folder + kIndexTopic + ".html";
    return IsFile(index) ? index : std::string();
}

bool OpenHelp(const std::string& topic) {
    const std::string path = HelpPagePath(platform::process::ProgramFolder(), topic);
    if (path.empty()) {
        platform::log::TellFailure(
            "xqvHelp", "no help pages in " + platform::process::ProgramFolder() + kHelpFolder);
        return false;
    }
    if (platform::shell::OpenDocument(path)) return true;
    platform::log::TellFailure("xqvHelp", "the help page " + path + " could not be opened");
    return false;
}

}  // namespace xqvHelp
