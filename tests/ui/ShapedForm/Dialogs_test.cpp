// Every dialog of the tray program is a dialog to the window manager: a
// title and a way to close it, never a minimise or maximise button.
#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/xqvXMLStorage/AddressList.h"
#include "support/TestEnv.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvClientRestart/xqvClientRestart.h"
#include "ui/xqvEditAccount/xqvEditAccount.h"
#include "ui/xqvEditAddressForm/xqvEditAddressForm.h"
#include "ui/xqvImportOutlookAddresses/xqvImportOutlookAddresses.h"
#include "ui/xqvMainForm/xqvCloseDialogForm.h"

namespace ShapedForm {
namespace {

struct Dialogs : uitest::TUsesApp, ::testing::Test {
    testsupport::TestEnv env;
    xqvXMLStorage::TXMLList white{xqvXMLStorage::TXMLList::kWhiteList, env.Path("data")};
    QWidget owner;
};

TEST_F(Dialogs, NoDialogHasMinimiseOrMaximise) {
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<QDialog>(QWidget*)> Make;
        bool Framed;
    } cases[] = {
        {"account",
         [](QWidget* o) { return std::make_unique<xqvEditAccount::TEditAccountForm>(o); }, true},
        {"address",
         [](QWidget* o) { return std::make_unique<xqvEditAddressForm::TEditAddressForm>(o); },
         true},
        {"contacts import",
         [this](QWidget* o) {
             return std::make_unique<xqvImportOutlookAddresses::TImportOutlookAdressesForm>(o,
                                                                                            white);
         },
         true},
        {"close", [](QWidget* o) { return std::make_unique<xqvMainForm::TCloseDialog>(o); }, false},
        {"client restart",
         [](QWidget* o) { return std::make_unique<xqvClientRestart::TClientRestartForm>(o); },
         false},
    };
    for (const TCase& c : cases) {
        // With an owner (as the pages open them) and without one.
        for (QWidget* o : {&owner, static_cast<QWidget*>(nullptr)}) {
            SCOPED_TRACE(std::string(c.Name) + (o ? " with owner" : " without owner"));
            std::unique_ptr<QDialog> dialog = c.Make(o);
            const Qt::WindowFlags flags = dialog->windowFlags();
            EXPECT_EQ(dialog->windowType(), Qt::Dialog);
            EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
            EXPECT_FALSE(flags & Qt::WindowFullscreenButtonHint);
            if (c.Framed) {
                // The hints are stated outright, so the window manager adds
                // none of its defaults; a title and a close button stay.
                EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
                EXPECT_TRUE(flags & Qt::WindowTitleHint);
                EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
            } else {
                EXPECT_TRUE(flags & Qt::FramelessWindowHint);
            }
        }
    }
}

}  // namespace
}  // namespace ShapedForm
