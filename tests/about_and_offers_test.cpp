/*
 * Drives the real About box, exit offers and main window with simulated clicks and checks their
 * texts, geometry, links and stored settings. The fixture sets the global application state and
 * shell services before each test and puts them back after it, so a link click ends up in a list
 * instead of a browser. Dialogs that hold up their caller are answered from a zero-delay timer
 * started beforehand. The language has to be chosen before a window is built, since the tests
 * expect a window to keep what it took at construction.
 */
#include <string_view>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/language/lang_file.h"
#include "core/settings/settings_store.h"
#include "gui/build_settings.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// Googletest builds a new fixture object for each test, so `home` and `opened` start afresh and no
// stored setting passes from one test to the next.
class AboutAndOffersTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().open = [this](const QUrl& url) { opened << url; };
        shellServices().showInformation = [](const QString&) {};
    }
    // The `open` service captures `this`, so it has to be replaced before the fixture is
    // destroyed.
    void TearDown() override {
        resetShellServices();
        appState() = AppState{};
    }

    // Index and file are set together but act separately: the tests expect positions and font
    // sizes to follow the index even when the file is empty.
    static void useLanguage(int index, const QByteArray& lng) {
        appState().LangIndex = index;
        appState().LangFile = std::make_unique<LanguageFile>(LanguageFile::fromBytes(lng));
    }

    static QString text(const QWidget& window, const char* name) {
        return control<QLabel>(window, name)->text();
    }

    // The exit offers there are, shown or not.
    static QList<ExitOffer*> offers() {
        // topLevelWidgets also returns hidden windows, so an offer that was closed but not
        // released is found too.
        QList<ExitOffer*> found;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* offer = qobject_cast<ExitOffer*>(window))
                found << offer;
        }
        return found;
    }

    // Answers the offer of this exit as given, and says which offer it was (0: none).
    int exitAnswering(bool tick, bool untickAgain = false, bool followLink = false) {
        int shown = 0;
        // The timer has to be set before runExitOffer, which returns only after the offer is
        // answered. With no offer or more than one it leaves `shown` at 0.
        QTimer::singleShot(0, [&] {
            const QList<ExitOffer*> open = offers();
            if (open.size() != 1 || !open[0]->isVisible())
                return;
            ExitOffer* offer = open[0];
            shown = std::string_view(offer->offer().product) == "Salvetta" ? 1 : 2;
            if (followLink) {
                QTest::mouseClick(control<QLabel>(*offer, "InfoLabel3"), Qt::LeftButton);
                EXPECT_TRUE(offer->isVisible()) << "the link leaves the offer open";
            }
            offer->checkBox()->setChecked(tick);
            if (untickAgain)
                offer->checkBox()->setChecked(false);
            QTest::mouseClick(control<QWidget>(*offer, "Button1Label"), Qt::LeftButton);
        });
        QWidget main;
        main.show();
        runExitOffer(&main);
        EXPECT_EQ(main.isVisible(), shown == 0) << "the main window is hidden for an offer";
        // If no offer ran an event loop, the timer may still be pending. It has to fire here,
        // while the locals it captures by reference still exist.
        QCoreApplication::processEvents();
        return shown;
    }

    static bool value(const char* name) {
        return ReadRegBool(RegRoot::CurrentUser, kProgramKey, name);
    }

    test::TestHome home;
    QList<QUrl> opened;
};

TEST_F(AboutAndOffersTest, TheAboutBoxShowsItsTextsWithOrWithoutALanguageFile) {
    TForm2a english;
    EXPECT_EQ(text(english, "VersionLabel"), "Version: 1.3");
    EXPECT_EQ(text(english, "CopyrightLabel"), defaultCopyright());
    EXPECT_EQ(text(english, "HomePageLabel1"), "Homepage:");
    EXPECT_EQ(text(english, "SupportLabel1"), "Support:");
    EXPECT_EQ(text(english, "HomePageLabel2"), TESSORAL_HOMEPAGE_URL);
    EXPECT_EQ(text(english, "SupportLabel2"), TESSORAL_SUPPORT_EMAIL);
    EXPECT_EQ(control<QLabel>(english, "HomePageLabel2")->toolTip(), "Visit to homepage");
    EXPECT_EQ(control<QLabel>(english, "SupportLabel2")->toolTip(), "Send letter to support");
    EXPECT_EQ(text(english, "Button1Label"), "Close");
    EXPECT_EQ(text(english, "ProgramLabel"), "Tessoral");
    EXPECT_EQ(english.windowTitle(), "About");
    // The size at which aboutSkin draws the box's picture.
    EXPECT_EQ(english.size(), QSize(454, 315));

    useLanguage(4,
                "[About]\nVersion=Version:\nHomepage=Webseite des "
                "Herstellers:\n[Buttons]\nClose=Schließen\n");
    TForm2a german;
    EXPECT_EQ(text(german, "VersionLabel"), "Version: 1.3");
    EXPECT_EQ(text(german, "Button1Label"), "Schließen");
    const QLabel* homepage = control<QLabel>(german, "HomePageLabel1");
    // The label's right edge stays at 278, next to the address, so the longer German text moves
    // its left edge instead.
    EXPECT_EQ(homepage->x() + homepage->width(), 278) << "grows to the left";

    // This file has no [About] section, so the version text must come from the built-in default.
    useLanguage(1, "[Buttons]\nClose=Close\n");
    TForm2a withoutAbout;
    EXPECT_EQ(text(withoutAbout, "VersionLabel"), "Version: 1.3");
}

TEST_F(AboutAndOffersTest, TheLinksOpenTheirAddressesAndTheBoxStaysOpen) {
    TForm2a about;
    about.show();
    QTest::mouseClick(control<QLabel>(about, "HomePageLabel2"), Qt::LeftButton);
    QTest::mouseClick(control<QLabel>(about, "SupportLabel2"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl(TESSORAL_HOMEPAGE_URL));
    EXPECT_EQ(TForm2a::supportMailLink(),
              QStringLiteral("mailto:" TESSORAL_SUPPORT_EMAIL "?subject=Tessoral support"));
    // toString() shows the space in the subject unencoded, which lets the link be compared with
    // the plain text.
    EXPECT_EQ(opened[1].toString(), TForm2a::supportMailLink());
    EXPECT_TRUE(about.isVisible());
    // The same 72 that aboutSkin passes as `bandBottom`, so the caption band ends where the
    // picture was designed for it.
    EXPECT_EQ(about.captionBand().bottom, 72);
}

TEST_F(AboutAndOffersTest, AboutOpensFromTheMainWindowButNotDuringARunAndKelvaroAlways) {
    TForm1a form;
    form.show();
    TForm2a about(&form);
    form.setAboutBox(&about);
    // While busy, the About button does nothing, but the link label still opens its address.
    form.setBusy(true);
    form.TopButton1Click();
    EXPECT_FALSE(about.isVisible());
    QTest::mouseClick(control<QLabel>(form, "FlipLabel1"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(TESSORAL_KELVARO_URL)});
    form.setBusy(false);

    // The click on TopButton1A does not return until the box is closed, so the timer notes that it
    // was visible and then closes it.
    bool shown = false;
    QTimer::singleShot(0, &about, [&] {
        shown = about.isVisible();
        QTest::mouseClick(control<QWidget>(about, "Button1A"), Qt::LeftButton);
    });
    QTest::mouseClick(control<QWidget>(form, "TopButton1A"), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(about.isVisible());
}

// Follows the two stored flags through six exits. Offer 1 returns until it is closed with the box
// ticked, which turns SalvettaWindow false; offer 2 then goes the same way. After that both flags
// are false and the sixth exit shows nothing.
TEST_F(AboutAndOffersTest, SuccessiveExitsShowTheFirstOfferThenTheSecondThenNone) {
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", true);
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "PurgaloWindow", true);

    EXPECT_EQ(exitAnswering(false), 1);
    EXPECT_EQ(exitAnswering(true, true), 1) << "ticked and unticked again writes nothing";
    EXPECT_TRUE(value("SalvettaWindow"));
    EXPECT_EQ(exitAnswering(true), 1);
    EXPECT_FALSE(value("SalvettaWindow"));

    EXPECT_EQ(exitAnswering(false, false, true), 2);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(TESSORAL_PURGALO_URL)});
    EXPECT_TRUE(value("PurgaloWindow")) << "the link writes nothing";
    EXPECT_EQ(exitAnswering(true), 2);
    EXPECT_FALSE(value("PurgaloWindow"));

    EXPECT_EQ(exitAnswering(true), 0);
    EXPECT_TRUE(offers().isEmpty()) << "each offer is released after its showing";
}

TEST_F(AboutAndOffersTest, AnUnreadableValueShowsNoOfferAndAReadOnlyStoreBringsItBack) {
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "\"SalvettaWindow\"=\"yes\"\n\"PurgaloWindow\"=dword:00000001\n");
    EXPECT_EQ(exitAnswering(false), 2) << "a string is no boolean: the first offer is skipped";

    // PurgaloWindow is absent here, so the first offer is the one to expect both times.
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "\"SalvettaWindow\"=dword:00000001\n");
    // With the store read-only the tick cannot be saved, so SalvettaWindow stays 1.
    QFile::setPermissions(home.storePath(), QFile::ReadOwner);
    EXPECT_EQ(exitAnswering(true), 1);
    EXPECT_EQ(exitAnswering(true), 1) << "nothing could be written: the offer returns";
}

TEST_F(AboutAndOffersTest, ABusyMainWindowNeitherClosesNorOffersAnything) {
    TForm1a form;
    form.show();
    form.setBusy(true);
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(offers().isEmpty());
    EXPECT_TRUE(form.isVisible());
    form.setBusy(false);
}

TEST_F(AboutAndOffersTest, TextsComeFromTheirSectionsAndTheLanguageMovesTheCheckBox) {
    ExitOffer first(TForm4a);
    ExitOffer second(TForm4b);
    EXPECT_EQ(text(first, "InfoLabel3"), "Download Salvetta now!");
    EXPECT_EQ(text(second, "InfoLabel1"), "Are you need a way to keep your private data private?");
    EXPECT_EQ(first.checkBox()->text(), "Do not show this window again");
    EXPECT_EQ(second.checkBox()->text(), "Do not show this window again");
    EXPECT_EQ(first.checkBox()->geometry(), QRect(72, 216, 250, 17));
    EXPECT_EQ(first.windowTitle(), "Salvetta");
    EXPECT_EQ(second.size(), QSize(340, 320));

    // Message4 appears in both sections, with "ignored" under [Purgalo], to prove that the second
    // offer reads the first one's section.
    useLanguage(2, "[Salvetta]\nMessage4=Non mostrare più\n[Purgalo]\nMessage4=ignored\n");
    ExitOffer italian1(TForm4a);
    ExitOffer italian2(TForm4b);
    EXPECT_EQ(italian2.checkBox()->text(), "Non mostrare più") << "both take Salvetta's text";
    // Index 2 moves the check box from x 72 to 40 and widens it from 250 to 280; the second offer
    // has the same columns, 16 pixels lower.
    EXPECT_EQ(italian1.checkBox()->geometry(), QRect(40, 216, 280, 17));
    EXPECT_EQ(italian2.checkBox()->geometry(), QRect(40, 232, 280, 17));

    useLanguage(4, "");
    ExitOffer german(TForm4b);
    EXPECT_EQ(german.checkBox()->geometry(), QRect(70, 232, 250, 17));
    EXPECT_EQ(control<QLabel>(german, "InfoLabel2")->font().pixelSize(), 12);
    // `first` was built before the language changed and keeps its 13 pixels, while the new window
    // has 12.
    EXPECT_EQ(control<QLabel>(first, "InfoLabel2")->font().pixelSize(), 13);
}

}  // namespace
}  // namespace tessoral
