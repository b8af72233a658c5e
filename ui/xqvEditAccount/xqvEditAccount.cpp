#include "ui/xqvEditAccount/xqvEditAccount.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/xqvPrompt/Prompt.h"
#include "ui/ShapedForm/ShapedForm.h"

namespace xqvEditAccount {

namespace {

struct TFieldInfo {
    const char* EditName;
    const char* Hint;
};

constexpr TFieldInfo kFields[] = {
    {"edAccountName", "FLQNP00049"},  {"edDisplayName", "FLQNP00050"},
    {"edEmailAddress", "FLQNP00051"}, {"edPOP3Server", "FLQNP00054"},
    {"edPOP3Port", "FLQNP00055"},
};

const TFieldInfo& Info(TField field) { return kFields[static_cast<size_t>(field)]; }

constexpr TField kAllFields[] = {TField::AccountName, TField::DisplayName, TField::Email,
                                 TField::POP3Server, TField::POP3Port};

}  // namespace

std::string TrimText(const std::string& text) { return xqvUtils::TrimAccountField(text); }

std::optional<std::string> CheckField(TField field, const std::string& trimmed) {
    return xqvUtils::CheckAccountField(field, trimmed);
}

TEditAccountForm::TEditAccountForm(QWidget* owner) : QDialog(owner, ShapedForm::kDialogFlags) {
    setObjectName("EditAccountForm");
    setModal(true);
    QFont font("Tahoma");
    font.setPixelSize(13);
    setFont(font);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    QLineEdit** edits[] = {&edAccountName, &edDisplayName, &edEmailAddress, &edPOP3Server,
                           &edPOP3Port};
    for (TField field : kAllFields) {
        const TFieldInfo& info = Info(field);
        const int row = static_cast<int>(field);
        auto* label = new QLabel(QString::fromUtf8(xqvUtils::AccountFieldLabel(field)), this);
        label->setTextFormat(Qt::PlainText);
        label->setToolTip(QString::fromUtf8(info.Hint));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(info.EditName);
        edit->setToolTip(QString::fromUtf8(info.Hint));
        edit->setMinimumWidth(240);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        *edits[row] = edit;
    }
    edPOP3Port->setMaxLength(10);

    spSkinButton1 = new QPushButton("OK", this);
    spSkinButton1->setObjectName("spSkinButton1");
    spSkinButton1->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(spSkinButton1, &QPushButton::clicked, this, [this] { spSkinButton1Click(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setFixedSize(sizeHint());
}

QLineEdit* TEditAccountForm::Edit(TField field) const {
    switch (field) {
        case TField::AccountName:
            return edAccountName;
        case TField::DisplayName:
            return edDisplayName;
        case TField::Email:
            return edEmailAddress;
        case TField::POP3Server:
            return edPOP3Server;
        case TField::POP3Port:
            return edPOP3Port;
    }
    return edAccountName;
}

bool TEditAccountForm::EditAccount(const TAccountFields& fields, TApply apply) {
    apply_ = std::move(apply);
    setWindowTitle(fields.Name.empty() ? QString("New Account")
                                       : "Edit Account " + QString::fromStdString(fields.Name));
    edAccountName->setText(QString::fromStdString(fields.Name));
    edDisplayName->setText(QString::fromStdString(fields.DisplayName));
    edEmailAddress->setText(QString::fromStdString(fields.Email));
    edPOP3Server->setText(QString::fromStdString(fields.POP3Server));
    edPOP3Port->setText(QString::number(fields.POP3Port));
    edAccountName->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    apply_ = {};
    return ok;
}

TEditAccountForm::TValidation TEditAccountForm::Validate() const {
    TValidation v;
    std::string texts[std::size(kAllFields)];
    for (TField field : kAllFields) {
        const std::string trimmed = TrimText(Edit(field)->text().toStdString());
        texts[static_cast<size_t>(field)] = trimmed;
        if (auto reason = CheckField(field, trimmed); reason && !v.Field) {
            v.Field = field;
            v.Reason = *reason;
        }
    }
    v.Fields.Name = texts[0];
    v.Fields.DisplayName = texts[1];
    v.Fields.Email = texts[2];
    v.Fields.POP3Server = texts[3];
    if (!v.Field) v.Fields.POP3Port = std::stoi(texts[4]);
    return v;
}

void TEditAccountForm::Refuse(std::optional<TField> field, const std::string& reason) {
    QApplication::beep();
    if (!reason.empty()) xqvPrompt::ShowPrompt(reason, xqvPrompt::TPromptKind::Warning);
    if (field) {
        QLineEdit* edit = Edit(*field);
        edit->setFocus();
        edit->selectAll();
    }
}

void TEditAccountForm::spSkinButton1Click() {
    const TValidation v = Validate();
    if (v.Field) return Refuse(v.Field, v.Reason);
    if (!apply_) return accept();
    TApplyResult result;
    try {
        result = apply_(v.Fields);
    } catch (const std::exception& e) {
        result.Reason = e.what();
    } catch (...) {
        result.Reason = "The account could not be changed.";
    }
    if (result.Applied) return accept();
    Refuse(result.Field, result.Reason);
    if (result.CloseDialog) reject();
}

}  // namespace xqvEditAccount
