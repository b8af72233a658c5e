#include "setup/installer/MainForm/SetupArtwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace MainForm {

namespace {

// The colours of the tray program's splash.
const QColor kTop(0x2E, 0x5C, 0xB8);
const QColor kBottom(0x10, 0x2A, 0x5E);
const QColor kPale(0xC8, 0xD8, 0xF8);
const QColor kWarning(0xD8, 0x8A, 0x10);

void Background(QPainter& p, QSize size) {
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, kTop);
    g.setColorAt(1, kBottom);
    p.fillRect(QRect(QPoint(0, 0), size), g);
    // A few light quill strokes across the picture.
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 255, 255, 28), 2);
    p.setPen(pen);
    for (int i = 0; i < 6; ++i) {
        QPainterPath stroke;
        const double y = size.height() * (0.15 + 0.14 * i);
        stroke.moveTo(-20, y + 40);
        stroke.cubicTo(size.width() * 0.3, y - 30, size.width() * 0.6, y + 60, size.width() + 20,
                       y - 10);
        p.drawPath(stroke);
    }
}

void Text(QPainter& p, const QRect& box, const QString& text, int pixelSize, bool bold,
          const QColor& colour, int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

}  // namespace

QPixmap WelcomePicture(QSize size) {
    QPixmap picture(size);
    QPainter p(&picture);
    Background(p, size);
    const int w = size.width();
    Text(p, QRect(40, 40, w - 80, 56), QStringLiteral("Quillon"), 48, true, Qt::white);
    Text(p, QRect(44, 100, w - 80, 20), QStringLiteral("by Farlake"), 15, false, kPale);
    Text(p, QRect(40, 150, w - 80, 28), QStringLiteral("Welcome to the Quillon Setup Wizard"), 20,
         true, Qt::white);
    Text(p, QRect(40, 186, w - 80, 90),
         QStringLiteral("This wizard installs Quillon, the spam filter that checks your POP3 "
                        "mail before your mail program sees it.\n\nClick Next to continue, or "
                        "Cancel to leave Setup."),
         13, false, kPale);
    return picture;
}

QPixmap SidePicture(QSize size) {
    QPixmap picture(size);
    QPainter p(&picture);
    Background(p, size);
    p.save();
    p.translate(size.width() / 2.0 + 18, size.height() - 24);
    p.rotate(-90);
    Text(p, QRect(0, -48, size.height() - 48, 60), QStringLiteral("Quillon"), 44, true,
         QColor(255, 255, 255, 220), Qt::AlignLeft | Qt::AlignVCenter);
    p.restore();
    Text(p, QRect(12, 14, size.width() - 24, 18), QStringLiteral("Farlake"), 13, true, kPale);
    return picture;
}

QPixmap ProgressPicture(QSize size) {
    QPixmap picture(size);
    QPainter p(&picture);
    Background(p, size);
    const int w = size.width();
    Text(p, QRect(40, 40, w - 80, 56), QStringLiteral("Quillon"), 48, true, Qt::white);
    return picture;
}

QColor PaleText() { return kPale; }

QPixmap PanelIcon(int side, bool done) {
    QPixmap icon(side, side);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, side);
    g.setColorAt(0, kTop);
    g.setColorAt(1, kBottom);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    QPen pen(Qt::white, side / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (!done) {
        // An exclamation mark on amber: not everything went through.
        p.setPen(Qt::NoPen);
        p.setBrush(kWarning);
        p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
        p.setPen(pen);
        p.drawLine(QPointF(side * 0.5, side * 0.24), QPointF(side * 0.5, side * 0.58));
        p.drawPoint(QPointF(side * 0.5, side * 0.76));
        return icon;
    }
    // A white tick: the installation is done.
    QPainterPath tick;
    tick.moveTo(side * 0.28, side * 0.52);
    tick.lineTo(side * 0.44, side * 0.68);
    tick.lineTo(side * 0.74, side * 0.34);
    p.drawPath(tick);
    return icon;
}

}  // namespace MainForm
