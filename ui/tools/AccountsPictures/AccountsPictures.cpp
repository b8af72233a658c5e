/*
 * Writes PNG pictures of the accounts page, the account dialog and the mail-client restart notice
 * into a folder, built from sample accounts. The sample registry text is imported into a temporary
 * folder that QUILLON_REGISTRY_DIR points at while the account list and the forms live. Each
 * window is then shown, its pending events run, and it is grabbed and saved. Nested scopes fix the
 * teardown order: the forms go first, then the account list, then the variable is restored and the
 * temporary folder removed.
 */
#include "ui/tools/AccountsPictures/AccountsPictures.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/xqvAccountList/xqvAccountList.h"
#include "platform/registry/RegFile.h"
#include "shared/TextWrap/TextWrap.h"
#include "ui/tools/NoticePictures/NoticePictures.h"
#include "ui/xqvAccountsForm/xqvAccountsForm.h"
#include "ui/xqvClientRestart/xqvClientRestart.h"
#include "ui/xqvEditAccount/xqvEditAccount.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace AccountsPictures {

namespace {

using TAccountPtr = xqvAccounts::TAccount*;

constexpr const char* kSampleAccounts = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Farlake\Quillon\FLQNAS\POP3\6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E]
"FLQNUIS"="6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E"
"FLQNANS"="Home mail"
"FLQNDNS"="Ann Example"
"FLQNEMAS"="ann@example.org"
"FLQNPPPS"="pop.example.org"
"FLQNPPPP"=dword:0000006e
"FLQNPPPPS"="127.0.0.1"
"FLQNPPPPP"=dword:00000f6a
"FLQNAAB"=dword:00000000

[HKEY_CURRENT_USER\Software\Farlake\Quillon\FLQNAS\EUDORA\0D4E1C2B-3A49-4F58-9E6D-7C8B9A0F1E2D]
"FLQNUIS"="0D4E1C2B-3A49-4F58-9E6D-7C8B9A0F1E2D"
"FLQNANS"="Dominant"
"FLQNDNS"="Ann Example"
"FLQNEMAS"="ann@work.example.com"
"FLQNPPPS"="mail.work.example.com"
"FLQNPPPP"=dword:0000006e
"FLQNAAB"=dword:00000000

[HKEY_CURRENT_USER\Software\Farlake\Quillon\FLQNAS\OUTLOOK\9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D]
"FLQNUIS"="9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"
"FLQNANS"="Club newsletter"
"FLQNDNS"="Ann"
"FLQNEMAS"="ann@club.example.net"
"FLQNPPPS"="pop3.club.example.net"
"FLQNPPPP"=dword:000003e3
"FLQNAAB"=dword:00000000
)";

bool Save(const QPixmap& picture, const QDir& dir, const char* name, QStringList& written) {
    const QString path = dir.filePath(QString::fromUtf8(name) + ".png");
    // A null picture or a failed save adds nothing, so the caller's list names only files that
    // exist.
    if (picture.isNull() || !picture.save(path, "PNG")) return false;
    written << path;
    return true;
}

// QUILLON_REGISTRY_DIR pointing at the folder while it lives.
class TRegistryFolder {
  public:
    explicit TRegistryFolder(const QString& folder) {
        // Whether the variable was set at all is kept in the optional, so the destructor can tell
        // "unset" apart from any value.
        if (const char* old = std::getenv("QUILLON_REGISTRY_DIR")) saved_ = old;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): on the GUI thread, before any other starts
        setenv("QUILLON_REGISTRY_DIR", folder.toLocal8Bit().constData(), 1);
    }
    ~TRegistryFolder() {
        // Restores the earlier value, or removes the variable when there was none before.
        if (saved_)
            setenv("QUILLON_REGISTRY_DIR", saved_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        else
            unsetenv("QUILLON_REGISTRY_DIR");  // NOLINT(concurrency-mt-unsafe)
    }
    // Copying is deleted, so only one object restores the variable.
    TRegistryFolder(const TRegistryFolder&) = delete;
    TRegistryFolder& operator=(const TRegistryFolder&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace

QStringList WriteAccountsPictures(const QString& folder) {
    QStringList written;
    const QDir dir(folder);
    QTemporaryDir registry;
    // Without a temporary folder the sample cannot be imported, and the empty list is returned.
    if (!registry.isValid()) return written;
    {
        // The scope is declared after the temporary folder, so the variable is restored before the
        // folder is deleted.
        TRegistryFolder scope(registry.path());
        std::string error;
        // On a failed import the early return still runs the destructors, restoring the variable
        // and removing the folder.
        if (!platform::registry::ImportRegText(kSampleAccounts, &error)) return written;
        {
            // Built only after the import, so the list reads the sample accounts.
            xqvAccountList::TAccountList accounts;
            xqvAccountsForm::RegisterAccountsPage();
            {
                xqvMainForm::TFarlakeQuillonMainForm form({.Accounts = &accounts});
                // Shown as protected without a listener: the picture needs no port.
                if (TAccountPtr home = accounts.GetAccount(0)) home->SetEnabled(true);
                form.ShowPage(xqvMainForm::TPage::Accounts);
                form.show();
                // Lets the pending show and layout events run before the window is grabbed.
                QApplication::processEvents();
                Save(form.grab(), dir, "accounts-page", written);

                // The dialog's parent is the page that is shown, and its fields are filled by hand
                // to match the first sample account.
                xqvEditAccount::TEditAccountForm dialog(form.CurrentPage());
                dialog.setWindowTitle("Edit Account Home mail");
                dialog.edAccountName->setText("Home mail");
                dialog.edDisplayName->setText("Ann Example");
                dialog.edEmailAddress->setText("ann@example.org");
                dialog.edPOP3Server->setText("pop.example.org");
                dialog.edPOP3Port->setText("110");
                dialog.show();
                QApplication::processEvents();
                Save(dialog.grab(), dir, "account-dialog", written);
                dialog.hide();

                xqvClientRestart::TClientRestartForm restart(&form);
                // The Eudora notice is wrapped by TextWrap::WrapMessage with 45, then its CR LF
                // breaks are turned into widget line breaks.
                restart.lblInfo->setText(ShapedForm::ToDisplayText(TextWrap::WrapMessage(
                    xqvClientRestart::ClientInfo(xqvOE::TClientKind::Eudora).Notice, 45)));
                restart.show();
                QApplication::processEvents();
                Save(NoticePictures::ShapedPicture(&restart), dir, "client-restart", written);
                restart.hide();
            }
            // The enabled flag set above is cleared once the form is destroyed, before the list
            // and the temporary registry go.
            if (TAccountPtr home = accounts.GetAccount(0)) home->SetEnabled(false);
        }
    }
    // Holds only the paths saved, in the order the pictures were taken.
    return written;
}

}  // namespace AccountsPictures
