#pragma once

#include <functional>

class QWidget;

namespace tessoral {

// Gives a widget that has no click of its own (a label) one: `handler` runs when the left button
// is pressed and released over it. The binding lives as long as the widget.
void bindClick(QWidget* widget, std::function<void()> handler);

// Runs `handler` whenever the pointer moves over the widget, button pressed or not.
void bindMouseMove(QWidget* widget, std::function<void()> handler);

}  // namespace tessoral
