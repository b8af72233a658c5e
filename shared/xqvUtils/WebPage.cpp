#include "shared/xqvUtils/WebPage.h"

#include "platform/process/ProgramFolder.h"
#include "platform/shell/Browser.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/InetDownloads.h"

namespace xqvUtils {

std::string_view WebPageCode(int kind) {
    using namespace Affiliates::PageCode;
    switch (kind) {
        case 0:
            return WebPage;
        case 1:
        case 6:
            return Support;
        case 2:
            return ProgramDownload;
        case 5:
            return Product;
        case 7:
            return Feedback;
        default:
            return Home;
    }
}

bool OpenWebPage(int kind) {
    try {
        if (!InetDownloads::IsInternetConnected()) return false;
        const std::string url = Affiliates::BuildDispatchURL(
            Affiliates::kCodesKey, WebPageCode(kind), platform::process::ProgramFile());
        if (url.empty()) return false;
        return platform::shell::OpenUrl(url);
    } catch (...) {
        return false;
    }
}

std::string NoBrowserText(const std::string& address) {
    return std::string(kNoBrowserText) + "\r\n\r\n" + address;
}

}  // namespace xqvUtils
