/*
 * Gives the tray program's pop-ups their shared look and behaviour: a rounded window mask cut from
 * a path, placement on the primary screen's available area, plain-text labels sized in pixels,
 * link labels that emit clicked() on a release over them, and precise one-shot timers. TShapedForm
 * and TShapedDialog both take RoundedRegion as their mask at a fixed size and paint a gradient and
 * border inside it. Both are dragged by recording the cursor's offset from the frame's top left on
 * press and keeping that offset on each move.
 */
#include "ui/ShapedForm/ShapedForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

namespace ShapedForm {
namespace {

constexpr int kCornerRadius = 12;

}  // namespace

// The path's fill polygon is rounded to integer points and becomes the region. Pixels outside it
// are not part of the window.
QRegion RoundedRegion(QSize size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), kCornerRadius, kCornerRadius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// Integer division puts an odd remainder on the right. For example, area (0,0,1920,1040) and size
// 300x200 give (810,420).
QPoint GetCentredPosition(QSize size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return kFallbackPosition;
    const QRect area = screen->availableGeometry();
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2};
}

QPoint GetCornerPosition(const std::optional<QRect>& workArea, QSize size) {
    // An invalid rectangle, such as one with zero width, counts as no work area. For example, area
    // (0,0,1920,1040) and size 300x120 give right 1920, so x = 1920-300-5 = 1615 and y =
    // 1040-120-5 = 915.
    if (!workArea || !workArea->isValid()) return kFallbackPosition;
    // QRect::right() is one short of the edge; the edge is x + width.
    const int right = workArea->x() + workArea->width();
    const int bottom = workArea->y() + workArea->height();
    return {right - size.width() - kCornerMargin, bottom - size.height() - kCornerMargin};
}

QPoint GetCornerPosition(QSize size) {
    std::optional<QRect> area;
    // With no primary screen the optional stays empty, so the overload below returns
    // kFallbackPosition.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    return GetCornerPosition(area, size);
}

QString ToDisplayText(std::string_view text) {
    // The explicit length means the view needs no terminating zero. Only CR LF pairs are turned
    // into "\n", so lone CRs stay as they are.
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    // With plain text, markup in a text is shown as it is and never rendered.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    // Accepting the left press makes this label the grabber, so the matching release comes back
    // here instead of going to the parent.
    if (event->button() == Qt::LeftButton) event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the label and released outside emits nothing, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
    }
}

void StyleLabel(QLabel* label, const TLabelStyle& style) {
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(style.Geometry);
    label->setAlignment(style.Alignment);
    label->setWordWrap(style.WordWrap);
    QFont font(style.Family);
    font.setPixelSize(style.PixelSize);
    font.setBold(style.Bold);
    font.setUnderline(style.Underline);
    label->setFont(font);
    QPalette palette = label->palette();
    // WindowText is the palette role a QLabel draws its text in.
    palette.setColor(QPalette::WindowText, style.Color);
    label->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const TLabelStyle& style) {
    auto* label = new QLabel(parent);
    StyleLabel(label, style);
    return label;
}

TLinkLabel* MakeLinkLabel(QWidget* parent, const TLabelStyle& style) {
    auto* label = new TLinkLabel(parent);
    StyleLabel(label, style);
    return label;
}

TShapedForm::TShapedForm(QWidget* owner, const TShapedFormStyle& style)
    : QWidget(owner), style_(style) {
    // Tool and WindowDoesNotAcceptFocus keep the pop-up from taking the keyboard away from the
    // window in use.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    if (style.StaysOnTop) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The size is fixed because the mask below is cut for exactly style.Size.
    setFixedSize(style.Size);
    setMask(RoundedRegion(style.Size));
}

// Uses the form's current size, so it works after any later resize.
void TShapedForm::PlaceAtCorner() { move(GetCornerPosition(size())); }

void TShapedForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, style_.Top);
    gradient.setColorAt(1, style_.Bottom);
    painter.setBrush(gradient);
    painter.setPen(QPen(style_.Border, 2));
    // The 2-pixel pen is centred on a rectangle inset by 1, so the stroke stays inside the window.
    // The radius one smaller follows the mask's curve.
    painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), kCornerRadius - 1,
                            kCornerRadius - 1);
}

void TShapedForm::mousePressEvent(QMouseEvent* event) {
    if (style_.Movable && event->button() == Qt::LeftButton) {
        // The offset is the cursor's global position minus the frame's top left. Other buttons, or
        // a form that is not Movable, go to QWidget.
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TShapedForm::mouseMoveEvent(QMouseEvent* event) {
    // dragOffset_ is set only by a Movable left press, so a fixed form never moves here.
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TShapedForm::mouseReleaseEvent(QMouseEvent* event) {
    // Any button's release ends the drag.
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

QTimer* MakeOneShotTimer(QObject* parent, const QString& name, std::chrono::milliseconds interval,
                         std::function<void()> onTimeout) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    // The parent is the connection's context, so the callback is dropped together with the parent.
    QObject::connect(timer, &QTimer::timeout, parent, std::move(onTimeout));
    return timer;
}

TShapedDialog::TShapedDialog(QWidget* owner, QSize size)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setFixedSize(size);
    setModal(true);
    // The outline is the window's shape, not painted on a translucent
    // background, which shows black corners where no compositor runs.
    setMask(RoundedRegion(size));
}

void TShapedDialog::CentreOnOwner() {
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->frameGeometry();
        // Subtracting half the dialog's size from the centre of the owner's frame centres the two.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TShapedDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The 1-pixel inset and radius 11 keep the 2-pixel outline inside the 12-pixel rounding of the
    // mask. The colours are fixed here and come from no style.
    outline.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 11, 11);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(0xF4, 0xF7, 0xFC));
    fill.setColorAt(1, QColor(0xC9, 0xD6, 0xEA));
    p.fillPath(outline, fill);
    p.setPen(QPen(QColor(0x35, 0x4F, 0x7E), 2));
    p.drawPath(outline);
}

void TShapedDialog::mousePressEvent(QMouseEvent* event) {
    // The offset is recorded on every press. mouseMoveEvent moves the dialog only while the left
    // button is held.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TShapedDialog::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
}

}  // namespace ShapedForm
