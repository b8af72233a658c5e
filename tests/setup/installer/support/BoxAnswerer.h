// Answers the message boxes of the installer and the uninstaller by clicking
// their buttons, as a user would.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace setuptest {

// While it lives, every message box that comes up is answered with
// Choose(text) (Yes, else OK, by default), or with Enter where
// Enter(text) says so, and its text and default button recorded.
class TBoxAnswerer {
  public:
    std::function<QMessageBox::StandardButton(const std::string&)> Choose;
    std::function<bool(const std::string&)> Enter;

    TBoxAnswerer() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }
    const std::vector<std::string>& Texts() const { return texts_; }
    // The boxes' captions, in the same order.
    const std::vector<std::string>& Titles() const { return titles_; }
    // The button each box had as its default (NoButton: none).
    const std::vector<QMessageBox::StandardButton>& Defaults() const { return defaults_; }

  private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        const std::string text = box->text().toStdString();
        texts_.push_back(text);
        titles_.push_back(box->windowTitle().toStdString());
        QPushButton* preset = box->defaultButton();
        defaults_.push_back(preset ? box->standardButton(preset) : QMessageBox::NoButton);
        if (Enter && Enter(text)) {
            // As the keyboard gives it: the box decides which button it presses.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
            return;
        }
        QMessageBox::StandardButton choice = Choose ? Choose(text) : QMessageBox::NoButton;
        if (choice == QMessageBox::NoButton)
            choice = box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        if (QAbstractButton* button = box->button(choice)) button->click();
    }

    QTimer timer_;
    std::vector<std::string> texts_;
    std::vector<std::string> titles_;
    std::vector<QMessageBox::StandardButton> defaults_;
};

}  // namespace setuptest
