// The plain message boxes of the installer and the uninstaller: what a box
// shows and which button closed it. The programs show them with Qt
// (MessageBoxes/MessageBoxes.h); tests answer them as a script says.
#pragma once

namespace Installation {

enum class TBoxKind { Plain, Information, Warning, Error, Confirmation };
enum class TBoxButtons { OK, YesNo, OKCancel, RetryCancel };
enum class TBoxAnswer { OK, Cancel, Yes, No, Retry };

}  // namespace Installation
