#pragma once

#include <functional>

class QLabel;
class QWidget;

namespace tessoral {
class SkinButton;
}

// What the windows tell the keyboard and assistive tools (screen readers) beyond what the
// toolkit's own controls tell them.
namespace tessoral {

// Makes `label`, a text that acts when clicked, a link for every kind of user: `activate` runs on
// a click, on Return or Space while it has the focus, and on an assistive tool's press; Tab
// reaches it, and assistive tools know it as a link named by its text.
void makeLink(QLabel* label, std::function<void()> activate);

// Leaves `widget` out of what assistive tools present: a picture or caption that is a part of a
// control presented whole (see SkinButton), or a background.
void makePresentational(QWidget* widget);

// Presents `window`, a plain top-level widget, as a window (a frame to assistive tools), which
// the toolkit leaves a bare container: screen readers announce a window as the focus enters it.
void presentWindow(QWidget* window);

// Presents `button` as a push button named by its caption, which a press of a tool clicks.
void presentSkinButton(SkinButton* button);

}  // namespace tessoral
