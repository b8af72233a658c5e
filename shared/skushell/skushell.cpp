#include "shared/skushell/skushell.h"

#include "platform/shell/Xdg.h"

namespace skushell {

std::string SpecialFolderPath(uint8_t kind) {
    namespace sh = platform::shell;
    switch (static_cast<TSpecialFolder>(kind)) {
        case TSpecialFolder::StartMenu:
        case TSpecialFolder::Programs:
            return sh::XdgDataHome() + "/applications";
        case TSpecialFolder::DesktopDir:
        case TSpecialFolder::Desktop:
            return sh::XdgUserDir("DESKTOP", "Desktop");
        case TSpecialFolder::MyDocuments:
            return sh::XdgUserDir("DOCUMENTS", "Documents");
        case TSpecialFolder::AppData:
            return sh::XdgDataHome();
        case TSpecialFolder::Templates:
            return sh::XdgUserDir("TEMPLATES", "Templates");
        case TSpecialFolder::MyComputer:
        case TSpecialFolder::Favorites:
            return {};
    }
    return {};
}

}  // namespace skushell
