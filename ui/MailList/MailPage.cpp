/*
 * Builds the shared frame of the mail list pages: a white header band with a drawn icon and the
 * title, above a body layout into which each page adds its list groups through MakeList. RunBatch
 * brackets a page's work with a busy counter and disabled navigation, page and optionally main
 * window, keeps the first error, then runs the after-step and any reload that ProgramMessage
 * deferred while the counter was above zero. StartPhase, StepPhase and QueueCopies drive the
 * shared progress dialog during a batch, and RunBatch frees that dialog whether the work returned
 * or threw. MakeAction and MakeButton bind buttons to actions so that both share one handler and
 * one enabled state.
 */
#include "ui/MailList/MailPage.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace MailList {
namespace {

// The pages' icon: a letter in a tray.
QPixmap PageIcon() {
    // The pixmap is 32 by 32 and transparent outside the drawing; the two white lines run from the
    // top corners of the rounded body and meet at (16, 17).
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x3B, 0x54, 0x86));
    p.setPen(QPen(QColor(0x1D, 0x2B, 0x47), 1.5));
    p.drawRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(5, 8), QPointF(16, 17));
    p.drawLine(QPointF(27, 8), QPointF(16, 17));
    return pm;
}

}  // namespace

// options_ dereferences owner.Options() here, which is why the owner must hold an options store;
// the header has a fixed height and the body gets stretch 1, so the body takes all the height that
// is left.
TMailPage::TMailPage(xqvMainForm::TFarlakeQuillonMainForm& owner, const char* title)
    : QWidget(&owner), owner_(owner), options_(*owner.Options()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    MakeWhite(header);
    header->setFixedHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 12, 6);
    auto* icon = new QLabel(header);
    icon->setPixmap(PageIcon());
    row->addWidget(icon);
    auto* caption = new QLabel(QString::fromUtf8(title), header);
    caption->setObjectName(QStringLiteral("lblTitle"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(20);
    f.setBold(true);
    caption->setFont(f);
    caption->setStyleSheet(QStringLiteral("color: #1d2b47;"));
    row->addWidget(caption, 1);
    layout->addWidget(header);

    auto* body = new QWidget(this);
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(8, 6, 8, 8);
    body_->setSpacing(4);
    layout->addWidget(body, 1);
}

// Without autoFillBackground the Window colour of the palette is not painted, and the panel would
// stay transparent.
void TMailPage::MakeWhite(QWidget* panel) {
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
}

// The group comes back through the reference, so the page can keep it alongside the returned list;
// both are children of widgets of this page and are freed with it.
TMailList* TMailPage::MakeList(QGroupBox*& group, const char* groupName, const char* caption,
                               const std::vector<TColumn>& columns, int dateTag,
                               const char* listName, const char* hint,
                               std::function<void()> onChange,
                               std::function<void(int tag)> onColumnClick) {
    group = new QGroupBox(QString::fromUtf8(caption), this);
    group->setObjectName(QString::fromUtf8(groupName));
    auto* inside = new QVBoxLayout(group);
    inside->setContentsMargins(6, 6, 6, 6);
    auto* list = new TMailList(group, columns, dateTag);
    list->setObjectName(QString::fromUtf8(listName));
    list->setToolTip(QString::fromUtf8(hint));
    inside->addWidget(list);
    body_->addWidget(group, 1);
    connect(list, &QTreeWidget::itemSelectionChanged, this, std::move(onChange));
    // sectionClicked gives a 0-based column, and adding 1 turns it into the Tag; a click on the
    // third header calls onColumnClick(3).
    connect(list->header(), &QHeaderView::sectionClicked, this,
            [click = std::move(onColumnClick)](int column) { click(column + 1); });
    return list;
}

// Only this message with both parameters zero counts; while a batch runs it just leaves a flag,
// and RunBatch performs the reload once the batch is over.
void TMailPage::ProgramMessage(xqvOptions::TMessage& message) {
    if (message.Msg != platform::messages::WM_MAIL_STATS || message.WParam != 0 ||
        message.LParam != 0)
        return;
    if (Busy()) {
        reloadPending_ = true;
        return;
    }
    SessionEnded();
}

void TMailPage::RunBatch(bool disableMainWindow, const std::function<void()>& work,
                         const std::function<void()>& after) {
    // busy_ is a counter, so a batch started inside another's work keeps Busy() true until the
    // outermost one ends.
    ++busy_;
    owner_.EnableNavigation(false);
    setEnabled(false);
    if (disableMainWindow) owner_.setEnabled(false);
    std::string error;
    try {
        work();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "The operation failed.";
    }
    // Reached on success and on failure alike, because every exception of work was caught above.
    xqvCallbackProgressForm::FreeCallbackProgressForm();
    if (disableMainWindow) owner_.setEnabled(true);
    setEnabled(true);
    --busy_;
    // The reload is decided after the decrement. A nested batch ending at busy_ 1 leaves the flag
    // set for the outer one; the outer one ending at 0 reloads and clears it, so the reload runs
    // once.
    const bool reload = reloadPending_ && !Busy();
    if (!Busy()) reloadPending_ = false;
    // An error of after() or of the reload is shown only when work itself did not fail; the first
    // error wins.
    try {
        if (after) after();
        if (reload) SessionEnded();
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    // Navigation comes back only after after() and the reload, so no page switch can run during
    // them; the error box comes last, with everything enabled again.
    owner_.EnableNavigation(true);
    if (!error.empty()) xqvPrompt::ShowPrompt(error, xqvPrompt::TPromptKind::Error);
}

// A failure of the dialog is logged and swallowed so that it never aborts the work of a batch.
void TMailPage::StartPhase(int maximum, const std::string& text) {
    try {
        xqvCallbackProgressForm::UseCallbackProgressForm(this).StartProgress(maximum, 0, text);
    } catch (...) {
        platform::log::LogCurrentException("MailList", "TMailPage::StartPhase");
    }
}

void TMailPage::StepPhase(int count) {
    try {
        // Before StartPhase or after the dialog has been freed there is no dialog, and a step does
        // nothing.
        if (auto* dialog = xqvCallbackProgressForm::CallbackProgressForm.data())
            dialog->StepProgress(count);
    } catch (...) {
        platform::log::LogCurrentException("MailList", "TMailPage::StepPhase");
    }
}

void TMailPage::QueueCopies(bool spam, const std::vector<std::string>& paths,
                            const std::string& text, const std::string& keyText) {
    // One step per path against a maximum of the path count, so the dialog is full at the end;
    // with no paths the phase starts at maximum 0 and takes no steps.
    StartPhase(static_cast<int>(paths.size()), text);
    for (const std::string& path : paths) {
        xqvBackgroundLearning::QueueStoredBody(spam, path, keyText);
        StepPhase();
    }
}

// The action is parented to the page, so the page frees it, and it is added to the page's own
// actions.
QAction* MakeAction(QWidget* page, const char* name, const char* caption,
                    std::function<void()> onExecute) {
    auto* action = new QAction(QString::fromUtf8(caption), page);
    action->setObjectName(QString::fromUtf8(name));
    page->addAction(action);
    QObject::connect(action, &QAction::triggered, page, std::move(onExecute));
    return action;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QAction* action,
                        const char* hint) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(QString::fromUtf8(hint));
    // The initial state is copied here and then kept in step by the changed signal; a click only
    // triggers the action, so its handler runs once per click.
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

}  // namespace MailList
