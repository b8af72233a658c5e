// Tooltip texts and the application's tooltip rule. The controls of the pages
// and of the account dialog carry a short key such as "FLQNP00031" as their
// tooltip; the program-wide THintList maps each key to its text. AppShowHint
// decides, each time a tooltip is about to be shown, whether tooltips are
// shown at all (the tooltip option, read every time) and puts the wrapped text
// in place of a key. THintFilter applies that rule to every tooltip of the
// application; the main window installs it on the application object.
//
// Threads: main (GUI) thread only. HintList() is filled once, on first use,
// and never changed afterwards.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace xqvHints {

// Tooltip texts are wrapped at this width.
inline constexpr int kHintColumns = 45;
// How long a tooltip stays up unless it is shown again, in milliseconds.
inline constexpr int kHintHidePause = 2500;

// A list of "key=text" lines, in the order they were added.
class THintList {
  public:
    void Add(std::string line) { Strings.push_back(std::move(line)); }
    int Count() const { return static_cast<int>(Strings.size()); }
    // The index of the first line whose key equals name, ignoring the case of
    // ASCII letters; -1 when there is none.
    int IndexOfName(std::string_view name) const;
    // The key and the text of a line (the text is empty when the line has no '=').
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;

    std::vector<std::string> Strings;
};

// The program's tooltip table: "FLQNP00000" to "FLQNP00056", in key order.
const THintList& HintList();

// The text of the first line whose key equals key (any case); empty when none.
std::string GetHintText(const THintList& list, std::string_view key);

// What the tooltip window is told about one showing, in milliseconds.
struct THintInfo {
    int HideTimeout = kHintHidePause;
    // When above 0, the tooltip is shown again after this time while the mouse
    // rests on its control, so that it stays up and follows the option.
    int ReshowTimeout = 0;
};

// The rule for one showing: canShow becomes the tooltip option; a hint that is
// a key of HintList() is replaced by its text, wrapped at kHintColumns; a
// non-empty result is shown again every HideTimeout / 5.
void AppShowHint(std::string& hintStr, bool& canShow, THintInfo& hintInfo);

// Application-wide event filter in place of the default tooltip handling: with
// tooltips switched off nothing is shown; otherwise a control's tooltip goes
// through AppShowHint and is shown as plain text. Controls without a tooltip of
// their own (item views and the like) are left to Qt while tooltips are on.
class THintFilter : public QObject {
    Q_OBJECT
  public:
    explicit THintFilter(QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Show(QWidget* widget, const QPoint& globalPos);
    void Reshow();

    QPointer<QWidget> widget_;
    QPoint globalPos_;
    QTimer reshowTimer_;
};

}  // namespace xqvHints
