// The installer's wizard in a test: its settings, and the helper that answers
// the message boxes it shows (BoxAnswerer.h).
#pragma once

#include <string>

#include "setup/installer/MainForm/MainForm.h"
#include "setup/installer/support/BoxAnswerer.h"

namespace setuptest {

inline MainForm::TSetupFormSettings WizardSettings(const std::string& setupFolder) {
    MainForm::TSetupFormSettings s;
    s.Install.SetupFolder = setupFolder;
    s.Install.StepMinimum = std::chrono::milliseconds(0);
    s.ChooseFolder = [](QWidget*, const std::string&) { return std::string(); };
    return s;
}

}  // namespace setuptest
