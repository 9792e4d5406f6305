#include "gui/skin/image_button.h"

#include <QImage>
#include <QLabel>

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
            button.b.hide();
            set.add(ImageButton{&button.a, &button.b, &button.label});
        }
    }

    // 'A' or 'B' per button: which picture shows.
    std::string states() const {
        std::string out;
        for (const Button& button : buttons) {
            EXPECT_NE(button.a.isHidden(), button.b.isHidden());
            out += button.a.isHidden() ? 'B' : 'A';
        }
        return out;
    }

    QColor labelColour(int i) const {
        return buttons[i].label.palette().color(QPalette::WindowText);
    }

    QWidget window;
    Button buttons[3]{Button(&window), Button(&window), Button(&window)};
    ImageButtonSet set;
};

TEST_F(ImageButtonSetTest, HoverLightsOneButtonAfterPuttingTheOthersBack) {
    EXPECT_EQ(states(), "AAA");
    set.hover(1);
    EXPECT_EQ(states(), "ABA");
    EXPECT_EQ(labelColour(1), QColor(0, 0, 255));
    set.hover(1);
    EXPECT_EQ(states(), "ABA");
    set.hover(2);
    EXPECT_EQ(states(), "AAB");
    EXPECT_EQ(labelColour(1), QColor(Qt::black));
    set.reset();
    EXPECT_EQ(states(), "AAA");
    EXPECT_EQ(labelColour(2), QColor(Qt::black));
}

TEST_F(ImageButtonSetTest, AFrozenButtonKeepsItsLookThroughHoverAndReset) {
    bool busy = false;
    set.frozen = [&](int i) { return busy && i == 2; };
    set.hover(2);
    busy = true;
    set.hover(0);
    EXPECT_EQ(states(), "BAB") << "the reset before a hover leaves the frozen button lit";
    set.reset();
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
            for (int x = 8; x < size.width() - 8; x += 7)
                ASSERT_NE(skin.pixel(x, y) & 0xFFFFFF, 0x666666u) << name << " " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tessoral
