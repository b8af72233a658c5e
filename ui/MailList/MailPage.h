// TMailPage: what the Quarantine and Delivery Log pages share besides their
// list: the page's white header, buttons bound to actions, the reload at the
// end of each proxy session, and the frame of a batch run over the selected
// messages with the shared progress dialog.
//
// A batch runs without processing events, with the main window's busy guard
// held, so no page switch, close or reload can free or change anything under
// it: a page switch or close asked for meanwhile runs once it is over, and a
// session's end that arrives meanwhile reloads the list afterwards.
//
// Threads: GUI thread only.
// Ownership: made by the main window's page table with the main window as its
// owner, then embedded in the window's page area and freed when another page
// is opened. It borrows the main window and the options store, which outlive it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "ui/MailList/MailList.h"

class QAction;
class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace xqvMainForm {
class TFarlakeQuillonMainForm;
}

namespace MailList {

// An action of a page, added to it, that runs onExecute.
QAction* MakeAction(QWidget* page, const char* name, const char* caption,
                    std::function<void()> onExecute);
// A push button with its own caption and tooltip key that runs action and
// follows its enabled state.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QAction* action,
                        const char* hint);

class TMailPage : public QWidget, public xqvOptions::IProgramMessageReceiver {
    Q_OBJECT
  public:
    // owner must hold an options store.
    TMailPage(xqvMainForm::TFarlakeQuillonMainForm& owner, const char* title);

    xqvMainForm::TFarlakeQuillonMainForm& MainForm() const { return owner_; }
    xqvOptions::TOptions& Options() const { return options_; }
    // True while a batch runs.
    bool Busy() const { return busy_ > 0; }

    // xqvOptions::IProgramMessageReceiver: a proxy session's end (1327 with
    // 0, 0) reloads the list, after the batch when one runs.
    void ProgramMessage(xqvOptions::TMessage& message) override;

  protected:
    // The page's reload at the end of a proxy session.
    virtual void SessionEnded() = 0;

    // Where the page puts its parts, below the white header band with the
    // page's icon and title.
    QVBoxLayout* Body() const { return body_; }
    // The group of the page's list and the list in it, added to Body();
    // onChange runs when the selection changes, onColumnClick with the Tag of
    // a clicked column header.
    TMailList* MakeList(QGroupBox*& group, const char* groupName, const char* caption,
                        const std::vector<TColumn>& columns, int dateTag, const char* listName,
                        const char* hint, std::function<void()> onChange,
                        std::function<void(int tag)> onColumnClick);
    // Gives a panel the white background of the pages' panels.
    static void MakeWhite(QWidget* panel);

    // Runs work as a batch: navigation (the main window's busy guard) and the
    // page disabled, and the main window too when disableMainWindow. At the
    // end, whether work succeeded or threw: the progress dialog freed, the
    // windows enabled, then after() (the page's reload or refresh) and the
    // reload a session's end asked for meanwhile, then navigation enabled again.
    // An error of work is shown as a message box once all that is done.
    void RunBatch(bool disableMainWindow, const std::function<void()>& work,
                  const std::function<void()>& after);
    // A batch phase: plain copies of the stored bodies at paths into the
    // learner's queue (true: SPAM), the progress dialog started with text and
    // advanced for each. A body that cannot be read gives no copy.
    void QueueCopies(bool spam, const std::vector<std::string>& paths, const std::string& text,
                     const std::string& keyText);
    // Starts the shared dialog for a phase / advances it; a failing dialog
    // never ends a batch.
    void StartPhase(int maximum, const std::string& text);
    void StepPhase(int count = 1);

  private:
    xqvMainForm::TFarlakeQuillonMainForm& owner_;
    xqvOptions::TOptions& options_;
    QVBoxLayout* body_;
    int busy_ = 0;
    bool reloadPending_ = false;
};

}  // namespace MailList
