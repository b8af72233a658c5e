#include "ui/MailList/MailPage.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <exception>

#include "core/xqvAccounts/Prompt.h"
#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace MailList {
namespace {

// The pages' icon: a letter in a tray.
QPixmap PageIcon() {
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

TMailPage::TMailPage(xqvMainForm::TFarlakeQuillonMainForm& owner, const char* title)
    : QWidget(&owner), owner_(owner), options_(*owner.Options()), header_(new QWidget(this)) {
    header_->setObjectName(QStringLiteral("pnlHeader"));
    header_->setAutoFillBackground(true);
    QPalette white = header_->palette();
    white.setColor(QPalette::Window, Qt::white);
    header_->setPalette(white);
    header_->setFixedHeight(48);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 6, 12, 6);
    auto* icon = new QLabel(header_);
    icon->setPixmap(PageIcon());
    row->addWidget(icon);
    auto* caption = new QLabel(QString::fromUtf8(title), header_);
    caption->setObjectName(QStringLiteral("lblTitle"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(20);
    f.setBold(true);
    caption->setFont(f);
    caption->setStyleSheet(QStringLiteral("color: #1d2b47;"));
    row->addWidget(caption, 1);
}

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
    xqvCallbackProgressForm::FreeCallbackProgressForm();
    if (disableMainWindow) owner_.setEnabled(true);
    setEnabled(true);
    --busy_;
    const bool reload = reloadPending_ && !Busy();
    if (!Busy()) reloadPending_ = false;
    try {
        if (after)
            after();
        else if (reload)
            SessionEnded();
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    owner_.EnableNavigation(true);
    if (!error.empty()) xqvAccounts::ShowPrompt(error, xqvAccounts::TPromptKind::Error);
}

void TMailPage::StartPhase(int maximum, const std::string& text) {
    try {
        xqvCallbackProgressForm::UseCallbackProgressForm(this).StartProgress(maximum, 0, text);
    } catch (...) {
    }
}

void TMailPage::StepPhase() {
    try {
        if (auto* dialog = xqvCallbackProgressForm::CallbackProgressForm.data())
            dialog->StepProgress(1);
    } catch (...) {
    }
}

void TMailPage::QueueCopies(bool spam, const std::vector<std::string>& paths,
                            const std::string& text, const std::string& keyText) {
    StartPhase(static_cast<int>(paths.size()), text);
    for (const std::string& path : paths) {
        xqvBackgroundLearning::QueueStoredBody(spam, path, keyText);
        StepPhase();
    }
}

QAction* MakeAction(QWidget* page, const char* name, const char* caption) {
    auto* action = new QAction(QString::fromUtf8(caption), page);
    action->setObjectName(QString::fromUtf8(name));
    page->addAction(action);
    return action;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QAction* action,
                        const char* hint) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

}  // namespace MailList
