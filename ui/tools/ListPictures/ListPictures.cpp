/*
 * Builds sample whitelist and blacklist stores in a temporary folder and registers Whitelist and
 * Blacklist page factories that make the main window's pages over those stores. It then shows a
 * main window, switches between the two pages, opens the address dialog and the Outlook import
 * form over the whitelist page, and grabs each one into a PNG. A path goes into the returned list
 * only when its file was saved. The factories hold the stores by reference, so the window is
 * destroyed in its own block and the factories are cleared before the stores go.
 */
#include "ui/tools/ListPictures/ListPictures.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "core/xqvXMLStorage/AddressList.h"
#include "ui/xqvBlackListForm/xqvBlackListForm.h"
#include "ui/xqvEditAddressForm/xqvEditAddressForm.h"
#include "ui/xqvImportOutlookAddresses/xqvImportOutlookAddresses.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvWhiteListForm/xqvWhiteListForm.h"

namespace ListPictures {
namespace {

using xqvXMLStorage::TXMLList;

// grab() renders the widget without a screen. The path is added only when the PNG write succeeds,
// so a caller can compare the list's size with the expected count.
void Save(QWidget& widget, const QString& folder, const QString& name, QStringList& written) {
    const QString path = QDir(folder).filePath(name);
    if (widget.grab().save(path, "PNG")) written << path;
}

void Fill(TXMLList& white, TXMLList& black) {
    white.AddAddresses({"anna.schmidt@example.com", "Bob Jones <bob.jones@example.org>",
                        "team@lists.example.net", "newsletter@shop.example.com",
                        "grandma@example.co.uk"});
    black.AddAddresses({"winner@lottery.example", "pills@pharmacy.example",
                        "no-reply@bank-secure.example", "deals@cheap.example",
                        "offers@cheap.example"});
    // Some hits, so the columns show counts and times that differ.
    for (int i = 0; i < 9; ++i) black.MatchAddress("pills@pharmacy.example");
    // Hit counts of 10, 9 and 1, with two addresses left at 0, so sorting by hits gives an order
    // different from the order the addresses were added in.
    for (int i = 0; i < 10; ++i) black.MatchAddress("winner@lottery.example");
    black.MatchAddress("deals@cheap.example");
}

}  // namespace

QStringList WriteListPictures(const QString& folder) {
    QStringList written;
    // The folder is removed when the function returns. If it cannot be made, the empty list makes
    // the caller report all four pictures as missing.
    QTemporaryDir data;
    if (!data.isValid()) return written;
    // Both stores are placed in the temporary folder, so the user's own lists are never read or
    // written.
    TXMLList white(TXMLList::kWhiteList, data.path().toStdString());
    TXMLList black(TXMLList::kBlackList, data.path().toStdString());
    Fill(white, black);

    using xqvMainForm::TFarlakeQuillonMainForm;
    using xqvMainForm::TPage;
    // The lambdas capture white and black by reference and run when the window shows the page. The
    // whitelist page is given (white, black) and the blacklist page (black, white).
    xqvMainForm::RegisterPage(TPage::Whitelist, [&](TFarlakeQuillonMainForm& owner) {
        return new xqvWhiteListForm::TWhiteListForm(&owner, white, black);
    });
    xqvMainForm::RegisterPage(TPage::Blacklist, [&](TFarlakeQuillonMainForm& owner) {
        return new xqvBlackListForm::TBlackListForm(&owner, black, white);
    });
    {
        // Kept in an inner block so the window and the pages it made are destroyed before the
        // factories are cleared and the stores go out of scope.
        TFarlakeQuillonMainForm form({});
        form.show();
        form.ShowPage(TPage::Whitelist);
        // Lets layouts and pending updates settle before the page is grabbed.
        QApplication::processEvents();
        // If the page was not made, or is of another type, the three pictures of this block are
        // skipped and left out of the list.
        if (auto* page = dynamic_cast<xqvWhiteListForm::TWhiteListForm*>(form.CurrentPage())) {
            // The second row is selected so the picture shows a selection; the five sample
            // addresses make sure that row exists.
            page->View->topLevelItem(1)->setSelected(true);
            Save(form, folder, QStringLiteral("whitelist-page.png"), written);

            // The dialog is made with the page as its parent and is shown only long enough to be
            // grabbed.
            xqvEditAddressForm::TEditAddressForm dialog(page);
            dialog.Prepare("bob.jones@example.org", false);
            dialog.show();
            QApplication::processEvents();
            Save(dialog, folder, QStringLiteral("address-dialog.png"), written);
            dialog.hide();

            // No Outlook here: the list is filled as a profile would fill it.
            xqvImportOutlookAddresses::TImportOutlookAdressesForm import(page, white);
            for (const char* entry : {"Contacts - 128 item(s)", "Family - 12 item(s)",
                                      "Shared Contacts - 40 item(s)"}) {
                // Passing the list as parent adds the item to it, and the list owns it from then
                // on.
                auto* item = new QListWidgetItem(entry, import.FolderList);
                item->setCheckState(Qt::Checked);
            }
            import.FolderList->item(2)->setCheckState(Qt::Unchecked);
            import.UpdateOKButton();
            import.show();
            QApplication::processEvents();
            // The import form's list now holds three folders, the third of them unchecked, and
            // UpdateOKButton has already set the OK button from those check states.
            Save(import, folder, QStringLiteral("outlook-import.png"), written);
            import.hide();
        }
        form.ShowPage(TPage::Blacklist);
        QApplication::processEvents();
        if (auto* page = dynamic_cast<xqvBlackListForm::TBlackListForm*>(form.CurrentPage())) {
            // Calls the page's column-click handler for the hit-count column, so the blacklist
            // picture shows the rows in hit order.
            page->lvBlackListColumnClick(xqvBlackListForm::scHitCount);
            QApplication::processEvents();
            Save(form, folder, QStringLiteral("blacklist-page.png"), written);
        }
        form.hide();
    }
    // The pages must not outlive the sample lists.
    xqvMainForm::RegisterPage(TPage::Whitelist, {});
    xqvMainForm::RegisterPage(TPage::Blacklist, {});
    // The list has four paths when every picture was made.
    return written;
}

}  // namespace ListPictures
