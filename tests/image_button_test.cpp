/*
 * Checks that a set of picture buttons lights one button at a time, and that the pictures built
 * into the program fit together. The fixture puts three buttons, each of two pictures and a label,
 * into one window and registers them in a set. The button tests then drive a set through calls or
 * mouse events and read the result back as a string such as "ABA". The skin tests need no widgets:
 * they load pictures from the Qt resources and compare sizes, key colour and transparency pixel by
 * pixel.
 */
#include "gui/skin/image_button.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "core/skin/skin_region.h"
#include "gui/skin/image_view.h"

namespace tessoral {
namespace {

struct Button {
    explicit Button(QWidget* window) : a(window), b(window), label(window) {}
    ImageView a;
    ImageView b;
    QLabel label;
};

class ImageButtonSetTest : public testing::Test {
protected:
    void SetUp() override {
        for (Button& button : buttons) {
            // Hidden explicitly, so that a button starts on picture a and the first states() reads
            // "AAA".
            button.b.hide();
            set.add(ImageButton{&button.a, &button.b, &button.label});
        }
    }

    // 'A' or 'B' per button: which picture shows.
    std::string states() const {
        std::string out;
        for (const Button& button : buttons) {
            // isHidden() tells what was asked of the widget itself. The window is never shown, so
            // isVisible() would be false for both pictures. Exactly one of the two must show;
            // otherwise the test fails here, though a letter is still added.
            EXPECT_NE(button.a.isHidden(), button.b.isHidden());
            out += button.a.isHidden() ? 'B' : 'A';
        }
        return out;
    }

    QColor labelColour(int i) const {
        return buttons[i].label.palette().color(QPalette::WindowText);
    }

    // Declared first and so destroyed last. The buttons are its children but live in an array, not
    // on the heap: they must leave the window before its destructor deletes the children it still
    // has.
    QWidget window;
    Button buttons[3]{Button(&window), Button(&window), Button(&window)};
    ImageButtonSet set;
};

TEST_F(ImageButtonSetTest, HoverLightsOneButtonAfterPuttingTheOthersBack) {
    EXPECT_EQ(states(), "AAA");
    set.hover(1);
    EXPECT_EQ(states(), "ABA");
    EXPECT_EQ(labelColour(1), QColor(0, 0, 255));
    // Hovering the lit button again must change nothing.
    set.hover(1);
    EXPECT_EQ(states(), "ABA");
    set.hover(2);
    EXPECT_EQ(states(), "AAB");
    EXPECT_EQ(labelColour(1), QColor(Qt::black));
    set.reset();
    EXPECT_EQ(states(), "AAA");
    EXPECT_EQ(labelColour(2), QColor(Qt::black));
}

TEST_F(ImageButtonSetTest, ThePointerOverAnyControlOfAButtonLightsItAndOverTheBackgroundNone) {
    ImageButtonSet hovered;
    // No label is given here, so a button of two pictures alone is covered too.
    hovered.addHovered(ImageButton{&buttons[0].a, &buttons[0].b});
    for (Button* button : {&buttons[1], &buttons[2]})
        hovered.addHovered(ImageButton{&button->a, &button->b, &button->label});
    QWidget background(&window);
    hovered.resetOver(&background);
    // The event goes straight to the control, with no search for the widget under the pointer, so
    // it also reaches controls in a window that is not shown. sendEvent returns after delivery,
    // which lets the state be read on the next line.
    const auto moveOver = [](QWidget& control) {
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), control.mapToGlobal(QPointF(1, 1)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&control, &move);
    };

    moveOver(buttons[1].label);
    EXPECT_EQ(states(), "ABA");
    moveOver(buttons[0].a);
    EXPECT_EQ(states(), "BAA");
    // Lighting the button hid picture a and showed b in its stead, so a resting pointer is now
    // over b. If b did not count as the same button, the highlight would go out again.
    moveOver(buttons[0].b);
    EXPECT_EQ(states(), "BAA") << "the lit picture keeps it lit";
    moveOver(background);
    EXPECT_EQ(states(), "AAA");
}

TEST_F(ImageButtonSetTest, AFrozenButtonKeepsItsLookThroughHoverAndReset) {
    bool busy = false;
    // Captures busy by reference, so the test freezes and releases button 2 by assigning to it.
    set.frozen = [&](int i) { return busy && i == 2; };
    set.hover(2);
    busy = true;
    set.hover(0);
    EXPECT_EQ(states(), "BAB") << "the reset before a hover leaves the frozen button lit";
    set.reset();
    // Button 0 goes back to its first picture, while button 2 is still frozen in its lit state.
    EXPECT_EQ(states(), "AAB");
    set.hover(2);
    EXPECT_EQ(states(), "AAB");
    busy = false;
    set.reset();
    EXPECT_EQ(states(), "AAA");
    busy = true;
    set.hover(2);
    EXPECT_EQ(states(), "AAA") << "no highlight for a frozen button";
}

TEST(ShippedSkinsTest, EachSkinHasItsSizeTheKeyColourAndRoundedCorners) {
    // The last field tells whether the key colour runs along the middle of the top and bottom
    // edges, so that the region leaves those points out.
    const std::tuple<const char*, QSize, bool> skins[] = {
        {"skin_main", {643, 579}, false},   {"skin_about", {454, 315}, true},
        {"skin_message", {320, 180}, true}, {"skin_offer1", {340, 290}, true},
        {"skin_offer2", {340, 320}, true},
    };
    for (const auto& [name, size, margins] : skins) {
        const QImage skin(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
        ASSERT_EQ(skin.size(), size) << name;
        EXPECT_EQ(skin.depth(), 32) << "24-bit colour, no alpha: " << name;
        EXPECT_FALSE(skin.hasAlphaChannel()) << name;
        // The mask drops the alpha byte, which qRgb() sets to 0xFF. 102 is 0x66, so this is the
        // 0x666666 looked for further down.
        EXPECT_EQ(skin.pixel(1, 1) & 0xFFFFFF, qRgb(102, 102, 102) & 0xFFFFFF) << name;
        const QRegion region = CreateSkinRegion(skin);
        EXPECT_FALSE(region.contains(QPoint(0, 0))) << name;
        EXPECT_FALSE(region.contains(QPoint(size.width() - 1, size.height() - 1))) << name;
        EXPECT_TRUE(region.contains(QPoint(size.width() / 2, size.height() / 2))) << name;
        EXPECT_TRUE(region.contains(QPoint(17, 8))) << "corners stay within 17 pixels: " << name;
        EXPECT_EQ(region.contains(QPoint(size.width() / 2, 0)), !margins) << name;
        EXPECT_EQ(region.contains(QPoint(size.width() / 2, size.height() - 1)), !margins) << name;
        // Key colour appears only where the window is cut.
        for (int y = 8; y < size.height() - 8; y += 7) {
            // A sample of every seventh pixel in both directions. The outer 8 pixels are left out,
            // as the key colour may appear there.
            for (int x = 8; x < size.width() - 8; x += 7)
                ASSERT_NE(skin.pixel(x, y) & 0xFFFFFF, 0x666666u) << name << " " << x << "," << y;
        }
    }
}

// One format for all pictures, so that qAlpha() and the key colour mask work alike on each.
QImage shipped(const QString& name) {
    return QImage(QStringLiteral(":/images/") + name + QStringLiteral(".png"))
        .convertToFormat(QImage::Format_ARGB32);
}

// Where the desktop shows transparency, and on screens scaled to 200 %, other pictures stand in
// for a skin; the window's outline stays the one cut from the 1x skin, scaled by the window
// system. So nothing may show outside that outline, and nothing inside it may be cut.
TEST(ShippedSkinsTest, TheSharpAndTheAlphaSkinsKeepTheOutlineOfThe1xSkin) {
    for (const char* skinName :
         {"skin_main", "skin_about", "skin_message", "skin_offer1", "skin_offer2"}) {
        SCOPED_TRACE(skinName);
        const QString name = QLatin1String(skinName);
        const QImage keyed = shipped(name);
        const QImage key2x = shipped(name + QStringLiteral("@2x"));
        const QImage alpha1x = shipped(name + QStringLiteral("_alpha"));
        const QImage alpha2x = shipped(name + QStringLiteral("_alpha@2x"));
        ASSERT_EQ(key2x.size(), keyed.size() * 2);
        ASSERT_EQ(alpha1x.size(), keyed.size());
        ASSERT_EQ(alpha2x.size(), keyed.size() * 2);
        const auto isKey = [](QRgb pixel) { return (pixel & 0xFFFFFF) == 0x666666u; };
        // The outline, with its soft edge, must run within the outer 8 pixels of the 1x skin.
        const QRect interior = keyed.rect().adjusted(8, 8, -8, -8);
        for (const QImage* picture : {&key2x, &alpha1x, &alpha2x}) {
            const int scale = picture->width() / keyed.width();
            int wrong = 0, soft = 0;
            for (int y = 0; y < picture->height(); ++y) {
                for (int x = 0; x < picture->width(); ++x) {
                    // Whole-number division maps each pixel to the 1x pixel it covers: at scale 2,
                    // (5, 7) belongs to (2, 3).
                    const QPoint at1x(x / scale, y / scale);
                    const bool cut = isKey(keyed.pixel(at1x));
                    const QRgb pixel = picture->pixel(x, y);
                    if (picture == &key2x) {
                        wrong += isKey(pixel) != cut;
                        continue;
                    }
                    const int alpha = qAlpha(pixel);
                    // Where the 1x skin is cut, the picture must be fully transparent; in the
                    // interior, fully opaque. An uncut pixel in the 8-pixel border may have any
                    // alpha, which leaves room for the soft edge.
                    wrong += cut ? alpha != 0 : interior.contains(at1x) && alpha != 255;
                    soft += alpha > 0 && alpha < 255;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels astray of the outline at " << scale << "x";
            if (picture != &key2x) {
                EXPECT_GT(soft, 0) << "the edge is not antialiased at " << scale << "x";
            }
        }
    }
}

TEST(ShippedSkinsTest, EveryButtonPictureComesAtTwiceTheResolution) {
    QStringList names = {QStringLiteral("button_a"), QStringLiteral("button_b")};
    for (const char* top : {"about", "help", "minimize", "close"}) {
        names << QStringLiteral("top_%1_a").arg(QLatin1String(top))
              << QStringLiteral("top_%1_b").arg(QLatin1String(top));
    }
    for (const QString& name : names) {
        const QImage normal = shipped(name);
        // A missing picture has size 0 x 0, and twice that is still 0 x 0, so without this check a
        // name missing at both resolutions would pass.
        ASSERT_FALSE(normal.isNull()) << name.toStdString();
        EXPECT_EQ(shipped(name + QStringLiteral("@2x")).size(), normal.size() * 2)
            << name.toStdString();
    }
}

}  // namespace
}  // namespace tessoral
