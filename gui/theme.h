#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

// The program's look: every colour, face and text size the windows use, named once.
namespace tessoral::theme {

// Colours.
inline const QColor kWindow(153, 153, 153);  // behind the skins, where a window shows through
// The system's window colour, white on Windows: the ground of lists, edit boxes and the preview's
// bottom band.
inline const QColor kSystemWindow(Qt::white);
inline const QColor kText(Qt::black);
inline const QColor kLink(0, 0, 255);  // links, and the label of a lit image button
inline const QColor kPanel(133, 184, 229);
inline const QColor kPanelBorder(94, 146, 197);
inline const QColor kAboutBackground(Qt::black);
inline const QColor kOfferHeadline(0, 128, 0);
inline const QColor kOfferCheck(197, 212, 221);
inline const QColor kOfferCheckText(102, 102, 102);
// The focus ring: dark, at least 3:1 against every ground of the skins (white, the blue panels,
// the greys).
inline const QColor kFocus(0, 0, 96);

// Faces, asked for by name; fontconfig stands in for those not installed.
inline const QString kUiFamily = QStringLiteral("Segoe UI");
inline const QString kSampleFamily = QStringLiteral("Arial");

// Text sizes in pixels.
inline constexpr int kMainTextPoints = 8;  // the main window's controls, in points
inline constexpr int kSmallText = 11;      // About, the preview's button, the offers' check box
inline constexpr int kDialogText = 13;     // dialogs, image button labels, offer messages
inline constexpr int kDialogTitle = 15;
inline constexpr int kLargeText = 16;  // the signature sample, an offer's title
inline constexpr int kProgramName = 19;

// The light palette the windows are drawn for, every colour of it set, whatever the desktop's.
QPalette designedPalette();

// `family` at `pixels`, as the layouts measure their texts.
QFont pixelFont(const QString& family, int pixels, bool bold = false);
// The widget's own face at another size and weight.
QFont resized(const QFont& font, int pixels, bool bold = false, bool underline = false);

void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color);
// The ground under the widget's own painting, as a panel has it.
void fill(QWidget* widget, const QColor& color);
// Underlined, with the hand pointer: a label that acts when clicked.
void giveLinkLook(QLabel* label);
// The style of the main window's framed panels.
QString panelStyleSheet();

}  // namespace tessoral::theme
