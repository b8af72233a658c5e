#include "ui/xqvFarlakeForm/xqvFarlakeForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <cstdio>
#include <vector>

#include "platform/messages/ProgramMessages.h"
#include "platform/process/ProgramFolder.h"
#include "shared/appver/appver.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvFarlakeForm {

using xqvOptions::TOptions;

namespace {

const QColor kNavy(0x00, 0x00, 0x80);

// The product artwork of the upper panel: our own drawing.
QPixmap AboutPicture(QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(0x2E, 0x5C, 0xB8));
    sky.setColorAt(1, QColor(0x10, 0x2A, 0x5E));
    p.fillRect(QRect(0, 0, size.width(), 150), sky);
    // A quill over an envelope.
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(36, 40, 96, 64), 6, 6);
    p.drawLine(QPointF(38, 42), QPointF(84, 78));
    p.drawLine(QPointF(130, 42), QPointF(84, 78));
    p.setPen(QPen(QColor(0xF5, 0xC4, 0x51), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(120, 112), QPointF(170, 24));
    QFont product(QStringLiteral("Tahoma"));
    product.setPixelSize(44);
    product.setBold(true);
    p.setFont(product);
    p.setPen(Qt::white);
    p.drawText(QRect(190, 30, size.width() - 200, 56), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Quillon"));
    QFont maker(QStringLiteral("Tahoma"));
    maker.setPixelSize(16);
    p.setFont(maker);
    p.setPen(QColor(0xC8, 0xD8, 0xF8));
    p.drawText(QRect(192, 86, size.width() - 200, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Anti-spam filter by Farlake"));
    p.setPen(QPen(QColor(0xE3, 0x9A, 0x1C), 3));
    p.drawLine(0, 150, size.width(), 150);
    return pm;
}

QLabel* Caption(QWidget* parent, QRect geometry, const char* text, bool bold, QColor color) {
    QLabel* label = ShapedForm::MakeLabel(
        parent, {.Geometry = geometry, .PixelSize = 13, .Bold = bold, .Color = color});
    label->setText(QString::fromUtf8(text));
    return label;
}

}  // namespace

std::string EngineVersionText(int32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", version / 100, version % 100);
    return text;
}

TVersionTexts VersionTexts(const std::string& fileVersion) {
    std::vector<std::string> parts;
    xqvUtils::SplitString(fileVersion, '.', &parts);
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    if (parts.size() != 4) return {};
    return {"v" + parts[0] + "." + parts[1], parts[3]};
}

TFarlakeForm::TFarlakeForm(std::string programFile, QWidget* parent)
    : QWidget(parent), programFile_(std::move(programFile)) {
    setObjectName(QStringLiteral("FarlakeForm"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF7, 0xF9, 0xFC));
    setPalette(pal);

    // Upper panel: the artwork with the versions on it.
    auto* upper = new QLabel(this);
    upper->setObjectName(QStringLiteral("img_AboutMain"));
    upper->setGeometry(1, 1, 654, 310);
    upper->setPixmap(AboutPicture(upper->size()));
    Caption(upper, {190, 176, 80, 20}, "Version:", true, kNavy);
    Caption(upper, {190, 200, 80, 20}, "Build:", true, kNavy);
    Caption(upper, {190, 224, 80, 20}, "Engine:", true, kNavy);
    edVersion = Caption(upper, {276, 176, 200, 20}, "0", true, kNavy);
    edVersion->setObjectName(QStringLiteral("edVersion"));
    edBuild = Caption(upper, {276, 200, 200, 20}, "0", true, kNavy);
    edBuild->setObjectName(QStringLiteral("edBuild"));
    lblEngineVersion = Caption(upper, {276, 224, 200, 20}, "0", true, kNavy);
    lblEngineVersion->setObjectName(QStringLiteral("lblEngineVersion"));

    pnl_About = new QGroupBox(QStringLiteral("Statistics"), this);
    pnl_About->setObjectName(QStringLiteral("pnl_About"));
    pnl_About->setGeometry(8, 322, 640, 150);
    QFont group(QStringLiteral("Tahoma"));
    group.setPixelSize(13);
    group.setBold(true);
    pnl_About->setFont(group);
    const char* const captions[3] = {
        "Total Number of Processed E-mail Messages:", "Number of Spam E-mail Messages:",
        "Number of Delivered E-mail Messages:"};
    QLabel** values[3] = {&lblTotal, &lblSPAM, &lblHam};
    const char* const names[3] = {"lblTotal", "lblSPAM", "lblHam"};
    for (int i = 0; i < 3; ++i) {
        Caption(pnl_About, {20, 34 + i * 34, 320, 22}, captions[i], false, Qt::black);
        QLabel* value = Caption(pnl_About, {350, 34 + i * 34, 200, 22}, "0", true, Qt::black);
        value->setObjectName(QString::fromUtf8(names[i]));
        *values[i] = value;
    }

    ShowStatistics();
}

void TFarlakeForm::ShowVersions() {
    lblEngineVersion->setText(
        QString::fromStdString(EngineVersionText(TOptions::GetEngineVersion())));
    edVersion->clear();
    edBuild->clear();
    // Only a file that carries a version has a version text.
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    appver::GetFileVersion(programFile_, major, minor, release, build);
    if (major == 0 && minor == 0 && release == 0 && build == 0) return;
    const TVersionTexts texts = VersionTexts(appver::GetFileVersionText(programFile_, 1));
    edVersion->setText(QString::fromStdString(texts.Version));
    edBuild->setText(QString::fromStdString(texts.Build));
}

void TFarlakeForm::ShowStatistics() {
    ShowVersions();
    // Each counter is read afresh for its label.
    lblTotal->setText(QString::number(TOptions::GetSpamCount() + TOptions::GetHamCount()));
    lblSPAM->setText(QString::number(TOptions::GetSpamCount()));
    lblHam->setText(QString::number(TOptions::GetHamCount()));
}

void TFarlakeForm::ProgramMessage(platform::messages::TMessage& message) {
    if (message.Msg == platform::messages::WM_MAIL_STATS) ShowStatistics();
}

void RegisterAboutPage() {
    xqvMainForm::RegisterPage(
        xqvOptions::TPage::About, [](xqvMainForm::TFarlakeQuillonMainForm& owner) -> QWidget* {
            const std::string program =
                owner.Options() ? owner.Options()->ProgramFile() : platform::process::ProgramFile();
            return new TFarlakeForm(program, &owner);
        });
}

}  // namespace xqvFarlakeForm
