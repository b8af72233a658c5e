#include "ui/xqvEditAddressForm/xqvEditAddressForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/xqvPrompt/Prompt.h"
#include "ui/ShapedForm/ShapedForm.h"

namespace xqvEditAddressForm {

namespace {

constexpr const char* kDialogStyle = R"(
QDialog { background: #f4f7fc; }
QLabel { font-family: Arial; font-size: 13px; color: #1d2b47; }
QLineEdit { font-family: Arial; font-size: 13px; padding: 2px 4px; }
QPushButton { font-family: Arial; font-size: 13px; min-width: 80px; padding: 3px 10px; }
)";

}  // namespace

TEditAddressForm::TEditAddressForm(QWidget* owner) : QDialog(owner, ShapedForm::kDialogFlags) {
    setObjectName("EditAddressForm");
    setStyleSheet(kDialogStyle);
    setModal(true);
    lblAddress = new QLabel("E-mail address:", this);
    lblAddress->setObjectName("lblAddress");
    edAddress = new QLineEdit(this);
    edAddress->setObjectName("edAddress");
    edAddress->setMaxLength(kAddressLength);
    lblAddress->setBuddy(edAddress);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(lblAddress);
    layout->addWidget(edAddress);
    layout->addSpacing(8);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(btnOK);
    row->addWidget(btnCancel);
    layout->addLayout(row);
    setFixedSize(380, sizeHint().height());
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditAddressForm::Prepare(const std::string& address, bool isNew, TCheck check) {
    setWindowTitle(isNew ? "Add E-mail Address" : "Edit E-mail Address");
    check_ = std::move(check);
    result_.clear();
    edAddress->setText(QString::fromStdString(address));
    edAddress->selectAll();
    edAddress->setFocus();
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr)
        move(main->geometry().center() - rect().center());
    else
        move(ShapedForm::GetCentredPosition(size()));
}

bool TEditAddressForm::EditAddress(std::string& address, bool isNew, TCheck check) {
    Prepare(address, isNew, std::move(check));
    if (exec() != QDialog::Accepted) return false;
    address = result_;
    return true;
}

void TEditAddressForm::btnOKClick() {
    const std::string text = edAddress->text().left(kAddressLength).toStdString();
    const std::string problem = check_ ? check_(text) : std::string();
    if (!problem.empty()) {
        xqvPrompt::ShowPrompt(problem, xqvPrompt::TPromptKind::Warning);
        edAddress->setFocus();
        edAddress->selectAll();
        return;
    }
    result_ = text;
    accept();
}

}  // namespace xqvEditAddressForm
