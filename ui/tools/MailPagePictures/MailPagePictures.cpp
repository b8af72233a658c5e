/*
 * Makes pictures of the Quarantine page, the batch progress dialog and the Delivery Log page from
 * sample messages held in real stores. TPrivateHome points the registry and data-folder variables
 * into a temporary home before the options are created, and puts them back when the function
 * returns. That happens after the options and the window, which live inside the try block, are
 * gone. Quarantine samples are stored before the window is built, and delivery-log samples only
 * after the quarantine pictures. Any exception ends the run, and the list keeps the pictures saved
 * so far.
 */
#include "ui/tools/MailPagePictures/MailPagePictures.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "ui/tools/NoticePictures/NoticePictures.h"
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"
#include "ui/xqvDeliveryLogForm/xqvDeliveryLogForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvQuarantine/xqvQuarantine.h"

namespace MailPagePictures {
namespace {

// The environment of the private home, put back when it goes.
class TPrivateHome {
  public:
    // For each variable, the old value is saved first and the variable is then set to
    // root/registry or root/data.
    explicit TPrivateHome(const QString& root) {
        for (const auto& [name, sub] : std::map<std::string, const char*>{
                 {"QUILLON_REGISTRY_DIR", "registry"}, {"XDG_DATA_HOME", "data"}}) {
            const char* old = std::getenv(name.c_str());
            // nullopt marks a variable that was unset, so the destructor can remove it instead of
            // setting it to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const std::string value = (root + "/" + sub).toStdString();
            // NOLINTNEXTLINE(concurrency-mt-unsafe): on the GUI thread, before any other starts
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Sets every saved variable back to its old value, or unsets it if it had none.
    ~TPrivateHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            else
                unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
        }
    }
    // Copying is deleted so the saved values are put back exactly once.
    TPrivateHome(const TPrivateHome&) = delete;
    TPrivateHome& operator=(const TPrivateHome&) = delete;

  private:
    // Keyed by variable name; the value is the one it had before, or nullopt if it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Returns whole days from the base day in the code, plus the time as a fraction of a day. For
// example, 9:41 adds 9/24 + 41/1440 ≈ 0.375 + 0.0285 = 0.4035.
RegistryCalls::TDateTime Day(int y, int m, int d, int h, int min) {
    return {static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + h / 24.0 +
            min / 1440.0};
}

// A row for a sample message. Reason is empty for delivery-log rows.
struct TSample {
    const char* From;
    const char* To;
    const char* Subject;
    RegistryCalls::TDateTime Date;
    const char* Reason;
};

// Writes each sample as a small message file in scratch, named after its position in this call,
// and then adds it to folder together with that file's path.
void StoreSamples(xqvXMLStorage::TXMLFolder& folder, const QString& scratch,
                  std::initializer_list<TSample> samples) {
    int n = 0;
    for (const TSample& s : samples) {
        const std::string file = (scratch + "/sample-" + QString::number(++n)).toStdString();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before AddMessage is given the file. Every sample gets the same Date header and a body
        // that repeats its subject.
        std::ofstream(file, std::ios::binary)
            << "From: " << s.From << "\r\nTo: " << s.To << "\r\nSubject: " << s.Subject
            << "\r\nDate: Mon, 7 Dec 2026 09:12:44 +0100\r\n\r\n"
            << "Dear customer,\r\n\r\nthis is the text of \"" << s.Subject
            << "\", shown as plain text.\r\n";
        folder.AddMessage(s.From, s.To, s.Subject, s.Date, file, "SAMPLE", s.Reason);
    }
}

}  // namespace

QStringList WriteMailPagePictures(const QString& folder) {
    QStringList written;
    QTemporaryDir home;
    // With no temporary home nothing is made, and the empty list is returned.
    if (!home.isValid()) return written;
    // Set before TOptions is built, so everything that reads these variables from here on sees the
    // private home.
    const TPrivateHome env(home.path());
    try {
        // The options live under the temporary home and go away with it.
        xqvOptions::TOptions options(home.filePath("program/quillon").toStdString());
        xqvOptions::TOptions::SetPreview(true);
        StoreSamples(
            options.GetQuarantine(), home.path(),
            {{"Lucky Draw <winner@prizes.example>", "alice@example.org", "You have won a prize!",
              Day(2026, 12, 14, 9, 41), "SPAM threshold reached"},
             {"Pharmacy <deals@pills.example>", "alice@example.org", "Cheap pills, no prescription",
              Day(2026, 12, 13, 22, 5), "SPAM threshold reached"},
             {"bulk@mailer.example", "alice@example.org", "Weekly offers", Day(2026, 12, 12, 7, 30),
              "Blacklisted sender"},
             {"Relay <news@relay.example>", "alice@example.org", "Re: your account",
              Day(2026, 12, 10, 16, 2), "Received from open-relay server"}});

        // Registered before the window is made, as the program does, so that
        // their navigation buttons are on.
        xqvQuarantine::RegisterQuarantinePage();
        xqvDeliveryLogForm::RegisterDeliveryLogPage();
        // The window is handed a pointer to the local options. It is declared after them, so it is
        // destroyed first.
        xqvMainForm::TFarlakeQuillonMainForm form({.Options = &options});
        form.resize(800, 600);
        // The Quarantine page is chosen before the window is shown, so the first paint is already
        // the Quarantine page.
        form.ShowPage(xqvMainForm::TPage::Quarantine);
        form.show();
        QApplication::processEvents();
        if (auto* page = dynamic_cast<xqvQuarantine::TQuarantineForm*>(form.CurrentPage())) {
            // Position 1 is selected so the page shows a selected row and its preview.
            page->tvList->SelectPosition(1);
            QApplication::processEvents();
            NoticePictures::SavePicture(form, folder, QStringLiteral("quarantine-page.png"),
                                        written);

            // The dialog of a batch, four messages into ten.
            auto& dialog = xqvCallbackProgressForm::UseCallbackProgressForm(page);
            // A batch of 10 starting at 0; the four steps that follow leave it at 4 of 10.
            dialog.StartProgress(10, 0, "Preparing messages for delivery...");
            for (int i = 0; i < 4; ++i) dialog.StepProgress(1);
            // The time-left label is set directly from TimeLeftText(125), so the picture does not
            // depend on timing.
            dialog.lblTimeLeft->setText(
                QString::fromStdString(xqvCallbackProgressForm::TimeLeftText(125)));
            NoticePictures::SavePicture(dialog, folder, QStringLiteral("progress-dialog.png"),
                                        written);
            // Releases the dialog obtained through UseCallbackProgressForm; the dialog reference
            // must not be used after this.
            xqvCallbackProgressForm::FreeCallbackProgressForm();
        }

        // The delivery-log samples have an empty reason, and are stored only once the quarantine
        // pictures are done.
        StoreSamples(options.GetDeliveryLog(), home.path(),
                     {{"Carol <carol@example.com>", "alice@example.org", "Minutes of Monday",
                       Day(2026, 12, 14, 10, 12), ""},
                      {"Dan <dan@example.net>", "alice@example.org", "Lunch on Thursday?",
                       Day(2026, 12, 13, 12, 48), ""},
                      {"newsletter@shop.example", "alice@example.org", "Our winter catalogue",
                       Day(2026, 12, 11, 6, 0), ""}});
        form.ShowPage(xqvMainForm::TPage::DeliveryLog);
        QApplication::processEvents();
        // Runs pending deleteLater deletions before the page check and the grab.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The picture is taken only if the switch to the Delivery Log page actually happened.
        if (form.ShownPage() == xqvMainForm::TPage::DeliveryLog)
            NoticePictures::SavePicture(form, folder, QStringLiteral("delivery-log-page.png"),
                                        written);
        // The close question now answers Cancel without showing anything.
        form.AskClose = [] { return xqvMainForm::TCloseChoice::Cancel; };
        // Page factories are registered process-wide. Clearing them stops a later window from
        // making these pages over options that are about to be destroyed.
        xqvMainForm::RegisterPage(xqvMainForm::TPage::Quarantine, {});
        xqvMainForm::RegisterPage(xqvMainForm::TPage::DeliveryLog, {});
    } catch (...) {
        // A picture that cannot be made is left out.
    }
    // Holds up to three paths; the caller compares the count with kMailPagePictureCount.
    return written;
}

}  // namespace MailPagePictures
