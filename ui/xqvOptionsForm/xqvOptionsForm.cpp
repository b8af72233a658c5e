/*
 * Builds the main window's Options page and keeps its controls in step with the options store. The
 * constructor lays out three sheets in a stacked widget, switched by clickable tab pictures and
 * captions. LoadOptions fills every control with signals blocked, and from then on each user
 * change is written to the store at once, mostly through TOptions' static setters. The definitions
 * update runs in two threads in turn: a status-line download sets the gauge's maximum, then a
 * rules update thread reports progress and a result. Navigation and the page stay disabled from
 * the button press until FinishUpdate.
 */
#include "ui/xqvOptionsForm/xqvOptionsForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <algorithm>
#include <chrono>
#include <exception>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "core/xqvRules/Sensitivity.h"
#include "platform/process/ProgramFolder.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/DownloadThread.h"
#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvOptionsForm {

using xqvOptions::TOptions;
using xqvPrompt::ShowPrompt;
using xqvPrompt::TPromptButtons;
using xqvPrompt::TPromptKind;
using xqvRules::TRulesUpdateKind;

namespace {

// These match the skin's navigation border colour and the end colour of its checked button, so the
// page's pictures and titles fit the main window's look.
const QColor kNavy(0x1D, 0x2B, 0x47);
const QColor kAccent(0xE3, 0x9A, 0x1C);

// Indexed by slider level minus one, so level 1 is the Minimal text and level 5 the Extreme text.
const char* const kLevelTexts[5] = {
    "Minimal: All legitimate e-mail will be delivered, but with a high probability that Spam will "
    "be delivered.",
    "Low: Only obvious Spam will be quarantined with a low risk of quarantining legitimate e-mail.",
    "Optimal: The majority of Spam will be quarantined, but some Spam may be delivered. Minimal "
    "risk of quarantining legitimate e-mail.",
    "High: Most Spam will be quarantined with some probability of quarantining legitimate e-mail.",
    "Extreme: Almost all Spam will be quarantined with a high probability that legitimate e-mail "
    "will also be quarantined. (Not recommended)",
};

// Sizes are set in pixels, not points, so the fixed geometries below keep their fit whatever the
// screen's DPI.
QFont PageFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The tabs' pictures: our own simple artwork.
QPixmap TabPicture(int sheet) {
    // Every tab picture is 48×48, the size of the image label it is set on in the constructor.
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 48);
    g.setColorAt(0, QColor(0x55, 0x72, 0xA8));
    g.setColorAt(1, QColor(0x2B, 0x3F, 0x66));
    p.setBrush(g);
    p.setPen(QPen(kNavy, 1.5));
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (sheet) {
        case 0:  // Program: a window
            p.drawRect(QRectF(11, 13, 26, 22));
            p.drawLine(QPointF(11, 19), QPointF(37, 19));
            break;
        case 1: {  // Filter: a funnel
            QPainterPath funnel;
            funnel.moveTo(10, 12);
            funnel.lineTo(38, 12);
            funnel.lineTo(27, 25);
            funnel.lineTo(27, 36);
            funnel.lineTo(21, 33);
            funnel.lineTo(21, 25);
            funnel.closeSubpath();
            p.drawPath(funnel);
            break;
        }
        // Four rising bars at x 13, 20, 27 and 34, with tops at 30, 25, 20 and 15, all ending at
        // 36.
        default:  // Sensitivity: a scale of bars
            for (int i = 0; i < 4; ++i)
                p.drawLine(QPointF(13 + i * 7, 36), QPointF(13 + i * 7, 30 - i * 5));
            break;
    }
    return pm;
}

// An 18×10 triangle pointing down, placed just above the active tab's picture.
QPixmap MarkerPicture() {
    QPixmap pm(18, 10);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kAccent);
    p.setPen(Qt::NoPen);
    const QPointF tip[3] = {{1, 1}, {17, 1}, {9, 9}};
    p.drawPolygon(tip, 3);
    return pm;
}

// The group's own font is bold; the check boxes and radio buttons set their own plain font, so
// they do not take the bold from it.
QGroupBox* MakeGroup(QWidget* parent, const char* caption, QRect geometry) {
    auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
    group->setGeometry(geometry);
    group->setFont(PageFont(13, true));
    return group;
}

// Every check box sits at x 16 and is 560 wide inside its group; only y varies. A null hint leaves
// it without a tooltip, as with cbAutoupdate.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, int y,
                     const char* hint) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setFont(PageFont(13));
    box->setGeometry(16, y, 560, 22);
    if (hint) box->setToolTip(QString::fromUtf8(hint));
    return box;
}

// A number field laid over the run of blanks in its check box's caption.
QSpinBox* MakeSpin(QCheckBox* box, const char* name, int minimum, int maximum) {
    // Made as a sibling of the check box and after it, so Qt stacks it above the caption's blank
    // run.
    auto* spin = new QSpinBox(box->parentWidget());
    spin->setObjectName(QString::fromUtf8(name));
    spin->setRange(minimum, maximum);
    spin->setSingleStep(1);
    // Written when the editing ends (Enter, focus lost) or a step is taken,
    // not at every key.
    spin->setKeyboardTracking(false);
    spin->setFont(PageFont(12));
    spin->setAlignment(Qt::AlignRight);
    const QString caption = box->text();
    // Finds the first place where three blanks start, then walks to the end of that run. For "Do
    // Not Scan E-mail Larger Than               KB", the prefix is the text up to "Than" and the
    // run is the blanks before "KB".
    const int blanks = static_cast<int>(caption.indexOf(QStringLiteral("   ")));
    int runEnd = blanks;
    while (runEnd < caption.size() && caption[runEnd] == ' ') ++runEnd;
    const QFontMetrics fm(box->font());
    // The caption text starts after the indicator and its spacing, so both are added before
    // measuring the prefix.
    const int indent = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    // A 3 px inset on the left and 6 px off the width leave a 3 px margin on each side of the run.
    // This only works if the check box's geometry is already set.
    const int left = box->x() + indent + fm.horizontalAdvance(caption.left(blanks)) + 3;
    const int width = fm.horizontalAdvance(caption.mid(blanks, runEnd - blanks)) - 6;
    spin->setGeometry(left, box->y(), width, box->height());
    return spin;
}

}  // namespace

// A missing or non-positive number at index 3 of the status line (for example 0) falls back to
// kDefaultGaugeMaximum, so the progress bar never gets an empty range.
int GaugeMaximum(const std::string& statusLine) {
    const auto field = xqvRules::StatusLineNumber(statusLine, 3);
    return field && *field > 0 ? *field : kDefaultGaugeMaximum;
}

std::string RulesUpdateMessage(const xqvRules::TRulesUpdateResult& result) {
    switch (result.Kind) {
        case TRulesUpdateKind::UpToDate:
        case TRulesUpdateKind::NewMajorVersion:
            return kUpToDateText;
        case TRulesUpdateKind::NoConnection:
            return kNoConnectionText;
        case TRulesUpdateKind::NoAnswer:
            // With an empty Detail this reads "...could not be checked. Please try again later.";
            // with Detail "timeout" it reads "...checked (timeout). Please...".
            return "The update service did not answer, so the definitions could not be checked" +
                   (result.Detail.empty() ? std::string() : " (" + result.Detail + ")") +
                   ". Please try again later.";
        case TRulesUpdateKind::Failed:
            return "The new definitions could not be installed (" + result.Detail +
                   "). The current definitions stay in use.";
        // An empty text tells RulesUpdateDone to show no prompt.
        case TRulesUpdateKind::Installed:
        case TRulesUpdateKind::Cancelled:
            return {};
    }
    // Reached only for a Kind outside the listed values, which then gets no prompt either.
    return {};
}

TOptionsFrom::TOptionsFrom(xqvMainForm::TFarlakeQuillonMainForm* owner, QWidget* parent)
    : QWidget(parent), owner_(owner), dispatcher_(std::make_unique<QtAdapter::TQtDispatcher>()) {
    setObjectName(QStringLiteral("OptionsFrom"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF7, 0xF9, 0xFC));
    setPalette(pal);
    setFont(PageFont(13));

    QLabel* title = ShapedForm::MakeLabel(
        this, {.Geometry = {20, 10, 300, 30}, .PixelSize = 22, .Bold = true, .Color = kNavy});
    title->setText(QStringLiteral("Options"));

    // Tabs: a picture with its caption below and the marker above.
    const char* const tabCaptions[3] = {"Program", "Filter", "Sensitivity"};
    // The tab order is Program, Filter, Sensitivity, so Image2 is tab 0 and Image1 tab 1; the
    // arrays pair each member with its position.
    ShapedForm::TLinkLabel** images[3] = {&Image2, &Image1, &Image3};
    const char* const imageNames[3] = {"Image2", "Image1", "Image3"};
    QLabel** markers[3] = {&iProgram, &iFilter, &iSensetivity};
    const char* const markerNames[3] = {"iProgram", "iFilter", "iSensetivity"};
    for (int i = 0; i < 3; ++i) {
        // Tabs are 96 px apart: tab 0 has x 24, with its marker at 55 and picture at 40; tab 2 has
        // x 216.
        const int x = 24 + i * 96;
        QLabel* marker = new QLabel(this);
        marker->setObjectName(QString::fromUtf8(markerNames[i]));
        marker->setPixmap(MarkerPicture());
        marker->setGeometry(x + 31, 46, 18, 10);
        *markers[i] = marker;
        auto* image = new ShapedForm::TLinkLabel(this);
        image->setObjectName(QString::fromUtf8(imageNames[i]));
        image->setPixmap(TabPicture(i));
        image->setGeometry(x + 16, 58, 48, 48);
        *images[i] = image;
        auto* caption = ShapedForm::MakeLinkLabel(this, {.Geometry = {x, 108, 80, 18},
                                                         .PixelSize = 13,
                                                         .Bold = true,
                                                         .Color = kNavy,
                                                         .Alignment = Qt::AlignCenter});
        caption->setText(QString::fromUtf8(tabCaptions[i]));
        connect(caption, &ShapedForm::TLinkLabel::clicked, this, [this, i] { ShowSheet(i); });
    }
    // The pictures reach ShowSheet through their named handlers, while the captions call it
    // directly with their index.
    connect(Image2, &ShapedForm::TLinkLabel::clicked, this, [this] { Image2Click(); });
    connect(Image1, &ShapedForm::TLinkLabel::clicked, this, [this] { Image1Click(); });
    connect(Image3, &ShapedForm::TLinkLabel::clicked, this, [this] { Image3Click(); });

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(16, 134, 612, 360);
    tsProgram = new QWidget;
    tsFilter = new QWidget;
    tsSensetivity = new QWidget;
    tsProgram->setObjectName(QStringLiteral("tsProgram"));
    tsFilter->setObjectName(QStringLiteral("tsFilter"));
    tsSensetivity->setObjectName(QStringLiteral("tsSensetivity"));
    // The order of addWidget fixes the sheet indexes (0 Program, 1 Filter, 2 Sensitivity) that
    // ShowTabMarker and the tab handlers use.
    for (QWidget* sheet : {tsProgram, tsFilter, tsSensetivity}) PageControl->addWidget(sheet);

    // Program sheet.
    QGroupBox* program = MakeGroup(tsProgram, "Program Options", {0, 0, 612, 166});
    cbLoadAtStartup =
        MakeCheck(program, "cbLoadAtStartup", "Load at Windows Startup", 26, "FLQNP00030");
    cbDisableSplash =
        MakeCheck(program, "cbDisableSplash", "Disable Splash Screen", 52, "FLQNP00031");
    cbShowTooltips = MakeCheck(program, "cbShowTooltips", "Show Tooltip Hints", 78, "FLQNP00032");
    cbDisplayProgress = MakeCheck(program, "cbDisplayProgress",
                                  "Display E-mail Download Progress Window", 104, "FLQNP00033");
    cbLog = MakeCheck(program, "cbLog", "Log POP3 sessions", 130, "FLQNP00056");
    QGroupBox* update = MakeGroup(tsProgram, "Update", {0, 176, 612, 150});
    cbAutoupdate =
        MakeCheck(update, "cbAutoupdate", "Automatically Check for Updates", 26, nullptr);
    btnUpdateProgram = new QPushButton(QStringLiteral("Check for Program Updates"), update);
    btnUpdateProgram->setObjectName(QStringLiteral("btnUpdateProgram"));
    btnUpdateProgram->setGeometry(16, 60, 230, 30);
    btnUpdateEngine = new QPushButton(QStringLiteral("Check for Definition Updates"), update);
    btnUpdateEngine->setObjectName(QStringLiteral("btnUpdateEngine"));
    btnUpdateEngine->setGeometry(260, 60, 230, 30);
    for (QPushButton* b : {btnUpdateProgram, btnUpdateEngine}) b->setFont(PageFont(13));
    Gauge = new QProgressBar(update);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->setGeometry(16, 104, 474, 22);
    Gauge->setFormat(QStringLiteral("%p%"));
    Gauge->setTextVisible(true);
    Gauge->hide();

    // Only this setting goes through the owner's options object, and without one the click changes
    // nothing stored. The other boxes use TOptions' static setters.
    connect(cbLoadAtStartup, &QCheckBox::clicked, this, [this](bool on) {
        if (owner_ && owner_->Options()) owner_->Options()->SetLoadAtStartup(on);
    });
    // The clicked signal fires only on a user action, not on setChecked, so LoadOptions'
    // setChecked calls would not write back even without its blockers.
    connect(cbDisableSplash, &QCheckBox::clicked, this,
            [](bool on) { TOptions::SetDisableSplash(on); });
    connect(cbShowTooltips, &QCheckBox::clicked, this,
            [](bool on) { TOptions::SetShowTooltips(on); });
    connect(cbDisplayProgress, &QCheckBox::clicked, this,
            [](bool on) { TOptions::SetDisplayProgress(on); });
    connect(cbLog, &QCheckBox::clicked, this, [](bool on) { TOptions::SetLogSessions(on); });
    connect(cbAutoupdate, &QCheckBox::clicked, this, [](bool on) { TOptions::SetAutoUpdate(on); });
    connect(btnUpdateProgram, &QPushButton::clicked, this, [this] { btnUpdateProgramClick(); });
    connect(btnUpdateEngine, &QPushButton::clicked, this, [this] { btnUpdateEngineClick(); });

    // Filter sheet.
    QGroupBox* filter = MakeGroup(tsFilter, "Filter Options", {0, 0, 612, 330});
    cbDontScan = MakeCheck(filter, "cbDontScan", "Do Not Scan E-mail Larger Than               KB",
                           26, "FLQNP00034");
    cbDontStore = MakeCheck(filter, "cbDontStore",
                            "Do Not Store E-mail Larger Than               KB in Delivery Log", 54,
                            "FLQNP00035");
    cbDeleteFromQuarantine =
        MakeCheck(filter, "cbDeleteFromQuarantine",
                  "Automatically Delete Items in Quarantine More than               Days Old", 82,
                  "FLQNP00036");
    cbDeleteFromDeliveryLog =
        MakeCheck(filter, "cbDeleteFromDeliveryLog",
                  "Automatically Delete Items in Delivery Log More than                Days Old",
                  110, "FLQNP00037");
    // These must follow MakeCheck, because MakeSpin measures each box's caption and geometry to
    // place the field.
    edMaxSize = MakeSpin(cbDontScan, "edMaxSize", kMinKilobytes, kMaxKilobytes);
    edMaxSizeDeliveryLog =
        MakeSpin(cbDontStore, "edMaxSizeDeliveryLog", kMinKilobytes, kMaxKilobytes);
    edMaxDaysQuarantine =
        MakeSpin(cbDeleteFromQuarantine, "edMaxDaysQuarantine", kMinDays, kMaxDays);
    edMaxDaysDeliveryLog =
        MakeSpin(cbDeleteFromDeliveryLog, "edMaxDaysDeliveryLog", kMinDays, kMaxDays);
    cbDeleteBlacklisted = MakeCheck(filter, "cbDeleteBlacklisted",
                                    "Automatically Delete Blacklisted E-mail", 146, "FLQNP00038");
    cbResolveDNS = MakeCheck(filter, "cbResolveDNS", "Perform DSBL check", 174, "FLQNP00039");
    QLabel* handle = ShapedForm::MakeLabel(
        filter, {.Geometry = {16, 212, 300, 20}, .PixelSize = 13, .Bold = true, .Color = kNavy});
    handle->setText(QStringLiteral("Handle Suspected Spam:"));
    // One parent, so the two buttons exclude each other (group 1).
    auto* spamGroup = new QWidget(filter);
    spamGroup->setGeometry(16, 236, 560, 60);
    rbMove2Quarantine =
        new QRadioButton(QStringLiteral("Move to Quarantine (Recommended)"), spamGroup);
    rbMove2Quarantine->setObjectName(QStringLiteral("rbMove2Quarantine"));
    rbMove2Quarantine->setGeometry(0, 0, 560, 24);
    rbMove2Quarantine->setToolTip(QStringLiteral("FLQNP00040"));
    rbDeleteAutomatically = new QRadioButton(QStringLiteral("Delete Automatically"), spamGroup);
    rbDeleteAutomatically->setObjectName(QStringLiteral("rbDeleteAutomatically"));
    rbDeleteAutomatically->setGeometry(0, 28, 560, 24);
    rbDeleteAutomatically->setToolTip(QStringLiteral("FLQNP00041"));
    for (QRadioButton* r : {rbMove2Quarantine, rbDeleteAutomatically}) r->setFont(PageFont(13));

    connect(cbDontScan, &QCheckBox::clicked, this, [this] { cbDontScanClick(); });
    connect(cbDontStore, &QCheckBox::clicked, this, [this] { cbDontStoreClick(); });
    connect(cbDeleteFromQuarantine, &QCheckBox::clicked, this,
            [this] { cbDeleteFromQuarantineClick(); });
    connect(cbDeleteFromDeliveryLog, &QCheckBox::clicked, this,
            [this] { cbDeleteFromDeliveryLogClick(); });
    // With keyboard tracking off, a value typed but not yet confirmed is written by hideEvent
    // instead.
    connect(edMaxSize, &QSpinBox::valueChanged, this,
            [](int kb) { TOptions::SetMaxSize(static_cast<uint32_t>(kb)); });
    connect(edMaxSizeDeliveryLog, &QSpinBox::valueChanged, this,
            [](int kb) { TOptions::SetMaxSizeDeliveryLog(kb); });
    connect(edMaxDaysQuarantine, &QSpinBox::valueChanged, this,
            [](int days) { TOptions::SetMaxDaysQuarantine(days); });
    connect(edMaxDaysDeliveryLog, &QSpinBox::valueChanged, this,
            [](int days) { TOptions::SetMaxDaysDeliveryLog(days); });
    connect(cbDeleteBlacklisted, &QCheckBox::clicked, this,
            [](bool on) { TOptions::SetDeleteBlacklisted(on); });
    connect(cbResolveDNS, &QCheckBox::clicked, this, [](bool on) { TOptions::SetResolveDNS(on); });
    connect(rbMove2Quarantine, &QRadioButton::clicked, this, [this] { rbMove2QuarantineClick(); });
    connect(rbDeleteAutomatically, &QRadioButton::clicked, this,
            [this] { rbDeleteAutomaticallyClick(); });

    // Sensitivity sheet: the slider, level 5 at the top, and each level's text beside it.
    QGroupBox* sensitivity = MakeGroup(tsSensetivity, "Spam Filter Sensitivity", {0, 0, 612, 330});
    // A vertical QSlider has its maximum at the top, so level 5 (Extreme) sits beside the first
    // row of text.
    slTreshold = new QSlider(Qt::Vertical, sensitivity);
    slTreshold->setObjectName(QStringLiteral("slTreshold"));
    slTreshold->setRange(1, 5);
    slTreshold->setSingleStep(1);
    slTreshold->setPageStep(1);
    slTreshold->setTickInterval(1);
    slTreshold->setTickPosition(QSlider::TicksBothSides);
    slTreshold->setGeometry(22, 36, 36, 268);
    for (int level = 5; level >= 1; --level) {
        // Rows are 58 px apart: level 5 is at y 30 and level 1 at y 262.
        const int row = 5 - level;
        auto* label =
            ShapedForm::MakeLinkLabel(sensitivity, {.Geometry = {72, 30 + row * 58, 520, 46},
                                                    .PixelSize = 13,
                                                    .Color = kNavy,
                                                    .WordWrap = true});
        label->setObjectName(QStringLiteral("lbLevel%1").arg(level));
        label->setText(QString::fromUtf8(kLevelTexts[level - 1]));
        // Setting the slider to a new level emits valueChanged and so stores the level. Clicking
        // the level already shown stores nothing.
        connect(label, &ShapedForm::TLinkLabel::clicked, this,
                [this, level] { slTreshold->setValue(level); });
        lbLevel[level - 1] = label;
    }
    connect(slTreshold, &QSlider::valueChanged, this,
            [this](int level) { slTresholdChange(level); });

    // Runs after every connect, so its blockers are what keep the loaded values from being written
    // straight back; ShowSheet(0) then opens the Program sheet with its marker.
    LoadOptions();
    ShowSheet(0);
}

// This runs before the members are destroyed, so both threads are reset while dispatcher_ still
// exists.
TOptionsFrom::~TOptionsFrom() {
    // The threads end before the dispatcher their results would go to. A page
    // freed during an update goes with its window (navigation is off), which
    // is past being switched on again.
    rulesUpdate_.reset();
    statusDownload_.reset();
}

// interpretText commits a number typed without Enter or a focus change, and its valueChanged then
// stores it before the page is hidden.
void TOptionsFrom::hideEvent(QHideEvent* event) {
    for (QSpinBox* spin :
         {edMaxSize, edMaxSizeDeliveryLog, edMaxDaysQuarantine, edMaxDaysDeliveryLog})
        spin->interpretText();
    QWidget::hideEvent(event);
}

std::string TOptionsFrom::ProgramFile() const {
    // Without the owner's options, the name is built from the program folder.
    if (owner_ && owner_->Options()) return owner_->Options()->ProgramFile();
    return platform::process::ProgramFolder() + "quillon";
}

int TOptionsFrom::ReadSensitivity() const {
    if (owner_ && owner_->Options()) return owner_->Options()->GetSensitivity();
    // Without the owner's options, the level is read from the program folder through the rules
    // code.
    return xqvRules::ReadSensitivity(platform::process::ProgramFolder());
}

void TOptionsFrom::LoadOptions() {
    // Nothing a control reports while it is set is a change of the user's.
    const QObjectList controls = findChildren<QObject*>();
    std::vector<std::unique_ptr<QSignalBlocker>> quiet;
    for (QObject* c : controls) quiet.push_back(std::make_unique<QSignalBlocker>(c));

    cbDontScan->setChecked(TOptions::GetDontScan());
    // Only the maximum scan size is clamped here; for the other fields QSpinBox clamps an
    // out-of-range setValue to its own range.
    edMaxSize->setValue(static_cast<int>(
        std::clamp<uint32_t>(TOptions::GetMaxSize(), kMinKilobytes, kMaxKilobytes)));
    cbDontStore->setChecked(TOptions::GetDontStore());
    edMaxSizeDeliveryLog->setValue(TOptions::GetMaxSizeDeliveryLog());
    cbDeleteFromQuarantine->setChecked(TOptions::GetDeleteFromQuarantine());
    edMaxDaysQuarantine->setValue(TOptions::GetMaxDaysQuarantine());
    cbDeleteFromDeliveryLog->setChecked(TOptions::GetDeleteFromDeliveryLog());
    edMaxDaysDeliveryLog->setValue(TOptions::GetMaxDaysDeliveryLog());
    cbDeleteBlacklisted->setChecked(TOptions::GetDeleteBlacklisted());
    cbResolveDNS->setChecked(TOptions::GetResolveDNS());
    const bool quarantine = TOptions::GetUseQuarantine();
    rbMove2Quarantine->setChecked(quarantine);
    // Both radio buttons are set explicitly, because signals are blocked and nothing else would
    // clear the other one.
    rbDeleteAutomatically->setChecked(!quarantine);
    cbLoadAtStartup->setChecked(TOptions::GetLoadAtStartup());
    cbDisableSplash->setChecked(TOptions::GetDisableSplash());
    cbShowTooltips->setChecked(TOptions::GetShowTooltips());
    cbDisplayProgress->setChecked(TOptions::GetDisplayProgress());
    cbAutoupdate->setChecked(TOptions::GetAutoUpdate());
    slTreshold->setValue(ReadSensitivity());
    cbLog->setChecked(TOptions::GetLogSessions());

    // The enabled state is read back from the boxes just set, so a field is editable only while
    // its limit is switched on.
    edMaxSize->setEnabled(cbDontScan->isChecked());
    edMaxSizeDeliveryLog->setEnabled(cbDontStore->isChecked());
    edMaxDaysQuarantine->setEnabled(cbDeleteFromQuarantine->isChecked());
    edMaxDaysDeliveryLog->setEnabled(cbDeleteFromDeliveryLog->isChecked());
}

int TOptionsFrom::ActiveSheet() const { return PageControl->currentIndex(); }

void TOptionsFrom::ShowTabMarker() {
    // Exactly one of the three markers is shown, matching the stacked widget's current index.
    const int active = ActiveSheet();
    iProgram->setVisible(active == 0);
    iFilter->setVisible(active == 1);
    iSensetivity->setVisible(active == 2);
}

void TOptionsFrom::ShowSheet(int index) {
    PageControl->setCurrentIndex(index);
    ShowTabMarker();
}

void TOptionsFrom::Image2Click() { ShowSheet(0); }
void TOptionsFrom::Image1Click() { ShowSheet(1); }
void TOptionsFrom::Image3Click() { ShowSheet(2); }

void TOptionsFrom::cbDontScanClick() {
    // The field follows what the store reads back after the write, not the box itself.
    TOptions::SetDontScan(cbDontScan->isChecked());
    edMaxSize->setEnabled(TOptions::GetDontScan());
}

void TOptionsFrom::cbDontStoreClick() {
    TOptions::SetDontStore(cbDontStore->isChecked());
    edMaxSizeDeliveryLog->setEnabled(TOptions::GetDontStore());
}

void TOptionsFrom::cbDeleteFromQuarantineClick() {
    TOptions::SetDeleteFromQuarantine(cbDeleteFromQuarantine->isChecked());
    edMaxDaysQuarantine->setEnabled(TOptions::GetDeleteFromQuarantine());
}

void TOptionsFrom::cbDeleteFromDeliveryLogClick() {
    TOptions::SetDeleteFromDeliveryLog(cbDeleteFromDeliveryLog->isChecked());
    edMaxDaysDeliveryLog->setEnabled(TOptions::GetDeleteFromDeliveryLog());
}

void TOptionsFrom::rbMove2QuarantineClick() {
    TOptions::SetUseQuarantine(rbMove2Quarantine->isChecked());
}

// Choosing automatic deletion needs a Yes. Any other answer puts the check back on Move to
// Quarantine, which unchecks this button, so the final line then stores true for using the
// quarantine.
void TOptionsFrom::rbDeleteAutomaticallyClick() {
    if (rbDeleteAutomatically->isChecked() &&
        ShowPrompt(kDeleteAutomaticallyText, TPromptKind::Confirmation, TPromptButtons::YesNo) !=
            xqvPrompt::TPromptResult::Yes) {
        rbMove2Quarantine->setChecked(true);  // unchecks the other
        rbMove2QuarantineClick();
    }
    TOptions::SetUseQuarantine(!rbDeleteAutomatically->isChecked());
}

void TOptionsFrom::slTresholdChange(int level) {
    // Without the owner's options, the slider moves but no level is stored.
    if (!owner_ || !owner_->Options()) return;
    try {
        owner_->Options()->SetSensitivity(level);
    } catch (const std::exception& e) {
        ShowPrompt(e.what(), TPromptKind::Warning);
        // The slider shows what the filter uses.
        const QSignalBlocker quiet(slTreshold);
        slTreshold->setValue(ReadSensitivity());
    }
}

void TOptionsFrom::btnUpdateProgramClick() {
    // Opens only the program-updates web page; no download is started here.
    webPages_.Open(xqvUpdateCheck::WebPageKind::ProgramUpdates);
}

void TOptionsFrom::btnUpdateEngineClick() {
    // The flag drops a second press while an update runs. Each path that sets it must end in
    // FinishUpdate, or the page and navigation stay disabled.
    if (updating_) return;
    updating_ = true;
    if (owner_) owner_->EnableNavigation(false);
    setEnabled(false);
    if (!InetDownloads::IsInternetConnected()) {
        ShowPrompt(kNoConnectionText, TPromptKind::Warning);
        // With no connection, the finish comes at once and no thread is started.
        FinishUpdate();
        return;
    }
    // This fetch of the status line and the update's own share one deadline.
    checkLimits_ = Limits;
    checkLimits_.TextEnd = std::chrono::steady_clock::now() + Limits.TextDeadline;
    const std::string address = Affiliates::BuildDispatchURL(
        Affiliates::kCodesKey, Affiliates::PageCode::StatusLine, ProgramFile());
    // The second string the download callback receives is ignored; only the reply text goes on to
    // StatusLineArrived.
    statusDownload_ = std::make_unique<InetDownloads::TDownloadThread>(
        *dispatcher_, address, std::string(), nullptr,
        [this](const std::string& reply, const std::string&) { StatusLineArrived(reply); },
        checkLimits_);
}

void TOptionsFrom::StatusLineArrived(const std::string& reply) {
    // Set before the update starts, so the first progress call already has the right range.
    Gauge->setRange(0, GaugeMaximum(reply));
    Gauge->setValue(0);
    Gauge->show();
    xqvRules::TRulesUpdateSetup setup;
    // Reuses checkLimits_, with the TextEnd worked out at the button press, so the status fetch
    // and the update share one deadline.
    setup.Limits = checkLimits_;
    rulesUpdate_ = std::make_unique<xqvRules::TRulesUpdateThread>(
        *dispatcher_, ProgramFile(), [this](int64_t bytes) { DownloadProgress(bytes); },
        [this](const xqvRules::TRulesUpdateResult& result) { RulesUpdateDone(result); }, setup);
}

void TOptionsFrom::DownloadProgress(int64_t bytes) {
    // The byte count is compared with the maximum as it comes; past it the
    // gauge stays full.
    Gauge->setValue(static_cast<int>(std::clamp<int64_t>(bytes, 0, Gauge->maximum())));
}

void TOptionsFrom::RulesUpdateDone(const xqvRules::TRulesUpdateResult& result) {
    const std::string text = RulesUpdateMessage(result);
    // UpToDate and NewMajorVersion get an information box; NoConnection, NoAnswer and Failed get a
    // warning; Installed and Cancelled get none.
    if (!text.empty())
        ShowPrompt(text, result.Kind == TRulesUpdateKind::UpToDate ||
                                 result.Kind == TRulesUpdateKind::NewMajorVersion
                             ? TPromptKind::Information
                             : TPromptKind::Warning);
    // The gauge is hidden and the page re-enabled whatever the result was.
    Gauge->hide();
    FinishUpdate();
}

void TOptionsFrom::FinishUpdate() {
    // Reverses btnUpdateEngineClick's steps, so another update may start and the user can leave
    // the page again.
    updating_ = false;
    setEnabled(true);
    if (owner_) owner_->EnableNavigation(true);
}

void RegisterOptionsPage() {
    // Until this runs, the main window has no factory for the Options number and its button stays
    // disabled. The page gets the window both as owner and as Qt parent, so Qt deletes it with the
    // window.
    xqvMainForm::RegisterPage(xqvOptions::TPage::Options,
                              [](xqvMainForm::TFarlakeQuillonMainForm& owner) -> QWidget* {
                                  return new TOptionsFrom(&owner, &owner);
                              });
}

}  // namespace xqvOptionsForm
