// What the small pop-up windows of the tray program share: a borderless window
// with a drawn, rounded outline that never takes the keyboard focus, labels
// that act as links, the corner placement on the screen's work area, and the
// conversion of our UTF-8 texts into text for a widget.
//
// Threads: main (GUI) thread only, like every widget.
// Ownership: a form with an owner is a child window of it and goes with it; a
// form without owner belongs to whoever created it.
#pragma once

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "core/xqvOptions/MainPages.h"

namespace ShapedForm {

// Opens a page of the main window and restores the main window from the
// tray. Handed to the pop-ups whose links lead there.
using TShowPageCallback = std::function<void(xqvOptions::TPage page)>;

// Pop-ups sit this far inside the lower right corner of the work area.
inline constexpr int kCornerMargin = 5;
// Where a pop-up goes when no work area is known.
inline constexpr QPoint kFallbackPosition{100, 100};

// The corner place of a window of the given size: work area right − width − 5,
// work area bottom − height − 5; kFallbackPosition without a work area.
QPoint GetCornerPosition(const std::optional<QRect>& workArea, QSize size);
// The same on the primary screen's available area.
QPoint GetCornerPosition(QSize size);
// Where a window of this size sits centred on the primary screen's available
// area; kFallbackPosition without a screen.
QPoint GetCentredPosition(QSize size);

// The rounded outline of the shaped windows, as a window mask: outside it the
// window is not there at all, so no corner is ever drawn black (a translucent
// background would need a compositor).
QRegion RoundedRegion(QSize size);

// Our texts are UTF-8 with CR LF line breaks; widgets want QString and "\n".
QString ToDisplayText(std::string_view text);

// A label that reacts to a click like a link: hand cursor, clicked() on release
// over it. Its text is always plain text.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TLinkLabel(QWidget* parent = nullptr);
    // Runs the click as if the user had made it.
    void Click() { emit clicked(); }

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// How a form lays out one of its labels; fonts are sized in pixels, so that
// nothing is scaled to the desktop's font settings.
struct TLabelStyle {
    QRect Geometry;
    int PixelSize = 11;
    bool Bold = false;
    bool Underline = false;
    QColor Color = Qt::black;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool WordWrap = false;
    QString Family = QStringLiteral("Tahoma");
};

// Applies the style; the label shows plain text only.
void StyleLabel(QLabel* label, const TLabelStyle& style);
QLabel* MakeLabel(QWidget* parent, const TLabelStyle& style);
TLinkLabel* MakeLinkLabel(QWidget* parent, const TLabelStyle& style);
// The pop-ups' precise one-shot timer, owned by parent; not started.
QTimer* MakeOneShotTimer(QObject* parent, const QString& name, std::chrono::milliseconds interval,
                         std::function<void()> onTimeout);

struct TShapedFormStyle {
    QSize Size;
    QColor Top;     // background gradient, top
    QColor Bottom;  // background gradient, bottom
    QColor Border;
    bool Movable = true;      // dragged with the mouse anywhere on its face
    bool StaysOnTop = false;  // above other windows
};

// The base of the shaped pop-ups. Shows without activating, accepts no focus.
class TShapedForm : public QWidget {
    Q_OBJECT
  public:
    TShapedForm(QWidget* owner, const TShapedFormStyle& style);

    // Moves the form to the corner place of its size (GetCornerPosition).
    void PlaceAtCorner();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    TShapedFormStyle style_;
    std::optional<QPoint> dragOffset_;
};

// The window flags of the framed dialogs (account, address, contacts import):
// a title with a close button and neither minimise nor maximise, stated
// outright so that no window manager adds its defaults.
inline constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                                Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                Qt::WindowCloseButtonHint;

// The base of the shaped modal dialogs (the close dialog, the mail-client
// restart notice): borderless, the rounded outline as its shape, movable by
// dragging its face.
class TShapedDialog : public QDialog {
    Q_OBJECT
  public:
    TShapedDialog(QWidget* owner, QSize size);
    // Centres the dialog on its owner (when it has one).
    void CentreOnOwner();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QPoint dragOffset_;
};

}  // namespace ShapedForm
