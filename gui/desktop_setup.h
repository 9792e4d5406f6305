#pragma once

#include <memory>

class QTranslator;

namespace tessoral {

// Qt's own texts (the folder and colour pickers, message box buttons) in the language that
// `langIndex` names, from the Qt translations the system has installed. They apply while the
// returned translator lives; nothing for English, or when the system has none for the language.
// Load them before any window is made.
std::unique_ptr<QTranslator> installQtTranslations(int langIndex);

// The windows keep their designed look whatever the desktop's theme: the Fusion style and the
// designed light palette, which no theme and no later change of theme overrides.
void pinLook();

}  // namespace tessoral
