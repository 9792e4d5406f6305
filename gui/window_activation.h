#pragma once

#include <QByteArray>

class QWidget;

namespace tessoral {

// Brings the program back to the user, as a second start asks: every window minimised comes
// back, a hidden main window shows, and the main window ends up active, or the modal dialog
// open over it. `activationToken` (Wayland) and `startupId` (X11) are what the desktop gave the
// second start; with them the desktop lets the window take the focus from another program's.
void bringForward(QWidget* mainWindow, const QByteArray& activationToken,
                  const QByteArray& startupId);

}  // namespace tessoral
