/*
 * Presses the Help button of a real main form and checks the HelpWindow that appears: its
 * language, its moves between pages, its search, and the messages shown when the help file cannot
 * be used. The fixture swaps the shell services for recorders, so whatever would go to the desktop
 * or into a message box ends up in lists that the tests read. Tests write the language and the
 * help file into the test home first, then create the form with start() and get the window from
 * pressHelp(). The placing of the window is tested apart, as plain geometry.
 */
#include "gui/dialogs/help_window.h"

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// appState() and shellServices() outlive a single test, so both are set afresh before each test
// and put back after it.
class HelpWindowTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().open = [this](const QUrl& url) { opened.append(url); };
        shellServices().showInformation = [this](const QString& text) { informed.append(text); };
        shellServices().reportError = [this](const QString& text) { errors.append(text); };
        home.installLanguages();
    }

    void TearDown() override {
        // The recorders capture this fixture, so they have to go before it is destroyed.
        resetShellServices();
        appState() = AppState{};
    }

    // The index is appended to seven zeros to make the eight digits of a dword: 4 gives
    // dword:00000004. It must therefore be a single digit. Tests call this before start().
    void chooseLanguage(int index) {
        home.writeStore(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:0000000" +
            QByteArray::number(index) + "\n");
    }

    // QFile::copy does not overwrite, so this works once for each test home. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void installHelp() {
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(TESSORAL_HELP_FILE), home.appDir() + "/Tessoral.chm"));
    }

    // The caller owns the form. The help window is looked up as a child of it and so goes when the
    // form goes; pointers to it must not be used after that.
    std::unique_ptr<TForm1a> start() {
        auto form = std::make_unique<TForm1a>();
        form->show();
        return form;
    }

    // Presses Help; the help window, if one is there afterwards.
    static HelpWindow* pressHelp(TForm1a& form) {
        QTest::mouseClick(control<QWidget>(form, "TopButton2A"), Qt::LeftButton);
        // The click is handled before mouseClick returns, so there is nothing to wait for. Null
        // means that no help window was opened.
        return form.findChild<HelpWindow*>();
    }

    static QTextBrowser* page(const HelpWindow& window) {
        return control<QTextBrowser>(window, "Page");
    }

    static QString currentTopic(const HelpWindow& window) {
        const QTreeWidgetItem* item = control<QTreeWidget>(window, "Contents")->currentItem();
        // Empty when no topic is selected.
        return item ? item->text(0) : QString();
    }

    // Clicks the link to `href` where the page shows it.
    static void clickLink(const HelpWindow& window, const QString& href) {
        QTextBrowser* browser = page(window);
        for (QTextBlock block = browser->document()->begin(); block.isValid();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                // The link is compared as the page writes it, for example "folder.html", and not
                // as the full path it leads to.
                if (it.fragment().charFormat().anchorHref() != href)
                    continue;
                QTextCursor cursor(browser->document());
                // One character into the link, so that the click falls on its text and not on its
                // edge, where the text before it could be hit.
                cursor.setPosition(it.fragment().position() + 1);
                // cursorRect is in viewport coordinates, so the click has to go to the viewport
                // and not to the browser.
                QTest::mouseClick(browser->viewport(), Qt::LeftButton, {},
                                  browser->cursorRect(cursor).center());
                return;
            }
        }
        // Reached only if no fragment has the link. The test is marked as failed but runs on, so
        // the checks after the call will probably fail too.
        ADD_FAILURE() << "no link to " << href.toStdString();
    }

    test::TestHome home;
    // These three are filled by the recorders set in SetUp: addresses handed to the desktop,
    // messages shown and errors reported.
    QList<QUrl> opened;
    QStringList informed;
    QStringList errors;
};

TEST_F(HelpWindowTest, HelpOpensAWindowBesideTheMainOneOnTheGuidesFirstPageInTheProgramsLanguage) {
    // The number is the language index kept in the store. 9 belongs to no language here and must
    // give the English help.
    const struct {
        int language;
        const char* title;
        const char* firstPage;
        const char* pageTitle;
        const char* lastTopic;
    } cases[] = {
        {1, "Tessoral Help", "/index.html", "Welcome to Tessoral", "Languages and settings"},
        {2, "Guida di Tessoral", "/it/index.html", "Benvenuto in Tessoral",
         "Lingue e impostazioni"},
        {3, "Aide de Tessoral", "/fr/index.html", "Bienvenue dans Tessoral", "Langues et réglages"},
        {4, "Tessoral-Hilfe", "/de/index.html", "Willkommen bei Tessoral",
         "Sprachen und Einstellungen"},
        {9, "Tessoral Help", "/index.html", "Welcome to Tessoral", "Languages and settings"},
    };
    installHelp();
    for (const auto& c : cases) {
        // The form of the round before ran on the same global state, so each language starts from
        // a fresh one. The form itself is destroyed at the end of each round, and its help window
        // with it.
        appState() = AppState{};
        chooseLanguage(c.language);
        const auto form = start();
        HelpWindow* window = pressHelp(*form);
        ASSERT_TRUE(window) << c.language;
        EXPECT_TRUE(window->isVisible());
        // A window of its own that blocks nothing, so the main form stays usable while the help is
        // open.
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(window->currentPage(), QString::fromLatin1(c.firstPage));
        EXPECT_EQ(page(*window)->documentTitle(), QString::fromUtf8(c.pageTitle));
        EXPECT_EQ(currentTopic(*window), QString::fromUtf8(c.pageTitle));
        const QTreeWidget* contents = control<QTreeWidget>(*window, "Contents");
        // Has to hold before item 7, the last of the eight, is used below.
        ASSERT_EQ(contents->topLevelItemCount(), 8);
        EXPECT_EQ(contents->topLevelItem(7)->text(0), QString::fromUtf8(c.lastTopic));
        // The heading has the colour of the style sheet the page links to.
        const QTextBlock heading = page(*window)->document()->begin();
        EXPECT_EQ(heading.text(), QString::fromUtf8(c.pageTitle));
        EXPECT_EQ(heading.begin().fragment().charFormat().foreground().color(), QColor(0x2f80ed));
        EXPECT_TRUE(informed.isEmpty());
        EXPECT_TRUE(opened.isEmpty()) << "nothing goes to the desktop's viewer";
    }
}

TEST(HelpWindowPlaceTest, BesideTheMainWindowWhereThereIsRoomElseAtTheRoomierEdge) {
    const QSize help(780, 580);
    // Across, the help goes to the owner's right edge: 958 + 643 = 1601 leaves 959 of 2560, enough
    // for 780. With 639 left it is narrowed to fit. With 77 on the right but 1200 on the left it
    // goes left, to 1200 - 780 = 420. With 300 on the left and 337 on the right, neither is
    // enough, so it overlaps the owner and ends at the right edge of the area: 1280 - 780 = 500.
    const struct {
        const char* what;
        QRect area;
        QRect owner;
        QRect place;
    } cases[] = {
        {"room on the right", {0, 0, 2560, 1440}, {958, 420, 643, 600}, {1601, 420, 780, 580}},
        {"some room on the right", {0, 0, 1920, 1080}, {638, 240, 643, 600}, {1281, 240, 639, 580}},
        {"room on the left only", {0, 0, 1920, 1080}, {1200, 100, 643, 600}, {420, 100, 780, 580}},
        {"no room, more on the right",
         {0, 0, 1280, 1024},
         {300, 212, 643, 600},
         {500, 212, 780, 580}},
        {"no room, more on the left", {0, 0, 1280, 1024}, {340, 212, 643, 600}, {0, 212, 780, 580}},
        {"kept above the bottom", {0, 0, 2560, 1440}, {958, 1000, 643, 600}, {1601, 860, 780, 580}},
        {"below a panel at the top", {0, 32, 2560, 1408}, {958, 0, 643, 600}, {1601, 32, 780, 580}},
        {"a small screen", {0, 0, 640, 480}, {0, 0, 643, 600}, {0, 0, 640, 480}},
        {"a second screen", {1920, 0, 2560, 1440}, {2878, 420, 643, 600}, {3521, 420, 780, 580}},
    };
    // Downwards, the help starts level with the owner but is kept inside the area: 1000 + 580
    // would pass 1440, so it moves up to 860, and an owner at 0 under a panel gives 32. An area
    // smaller than the help shrinks it to 640 x 480. Places are in the coordinates of the whole
    // desktop, hence 2878 + 643 = 3521 on the second screen.
    for (const auto& c : cases) {
        const QRect place = placeBeside(c.owner, help, c.area);
        EXPECT_EQ(place, c.place) << c.what << ": " << place.x() << ", " << place.y() << ", "
                                  << place.width() << " x " << place.height();
    }
}

TEST_F(HelpWindowTest, HelpAgainRaisesTheOneWindowAndAfterClosingOpensItAfresh) {
    installHelp();
    const auto form = start();
    HelpWindow* first = pressHelp(*form);
    ASSERT_TRUE(first);
    // Leaves the first page, so that a window merely raised can be told from one opened anew.
    first->openPage("/sign.html");
    EXPECT_EQ(pressHelp(*form), first);
    EXPECT_EQ(form->findChildren<HelpWindow*>().size(), 1);
    EXPECT_EQ(first->currentPage(), "/sign.html") << "raised as it was left";

    // The pointer is not used after this, as the closed window may no longer exist.
    first->close();
    HelpWindow* again = pressHelp(*form);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->currentPage(), "/index.html");
    // The closed window must not linger as a second child of the form.
    EXPECT_EQ(form->findChildren<HelpWindow*>().size(), 1);
}

TEST_F(HelpWindowTest, LinksContentsBackAndForwardMoveThroughThePages) {
    chooseLanguage(4);
    installHelp();
    const auto form = start();
    HelpWindow* window = pressHelp(*form);
    ASSERT_TRUE(window);
    auto* back = control<QToolButton>(*window, "Back");
    auto* forward = control<QToolButton>(*window, "Forward");
    // The first page has nothing before it in the history.
    EXPECT_FALSE(back->isEnabled());

    // A relative link is resolved against the current page, so from /de/index.html it leads to
    // /de/folder.html. The selection in the contents has to follow.
    clickLink(*window, "folder.html");
    EXPECT_EQ(window->currentPage(), "/de/folder.html");
    EXPECT_EQ(currentTopic(*window), "Einen Ordner wählen");

    auto* contents = control<QTreeWidget>(*window, "Contents");
    // Counted from 0, so this is the fifth topic of the guide.
    const QTreeWidgetItem* sign = contents->topLevelItem(4);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                      contents->visualItemRect(sign).center());
    EXPECT_EQ(window->currentPage(), "/de/sign.html");
    EXPECT_EQ(page(*window)->documentTitle(), "Fotos signieren");

    // The history now holds index, folder and sign. Two steps back reach its start, where Back is
    // disabled, and one step forward returns to folder, not to sign.
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), "/de/folder.html");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), "/de/index.html");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(forward->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), "/de/folder.html");
    EXPECT_EQ(currentTopic(*window), "Einen Ordner wählen");

    clickLink(*window, "index.html");  // the "Inhalt" link at the foot of every page
    EXPECT_EQ(window->currentPage(), "/de/index.html");

    // Web and mail links are the desktop's; the page stays.
    Q_EMIT page(*window)->anchorClicked(QUrl("https://www.example.com/guide"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://www.example.com/guide")});
    EXPECT_EQ(window->currentPage(), "/de/index.html");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(HelpWindowTest, SearchListsTheMatchingPagesAndOpensOneAtTheWordFound) {
    chooseLanguage(4);
    installHelp();
    const auto form = start();
    HelpWindow* window = pressHelp(*form);
    ASSERT_TRUE(window);
    auto* tabs = control<QTabWidget>(*window, "Tabs");
    EXPECT_EQ(tabs->tabText(0), "Inhalt");
    EXPECT_EQ(tabs->tabText(1), "Suchen");
    // The widgets of a tab that is not in front are hidden, and isVisible() on the label below
    // would be false whatever the search found.
    tabs->setCurrentIndex(1);
    auto* text = control<QLineEdit>(*window, "SearchText");
    auto* results = control<QListWidget>(*window, "SearchResults");
    auto* noMatch = control<QLabel>(*window, "NoMatch");

    text->insert("häkchen");  // QTest types ASCII only
    QTest::keyClick(text, Qt::Key_Return);
    // Has to hold before the two items are used.
    ASSERT_EQ(results->count(), 2);
    EXPECT_EQ(results->item(0)->text(), "Einen Ordner wählen");
    EXPECT_EQ(results->item(1)->text(), "Mit der Tastatur");
    EXPECT_FALSE(noMatch->isVisible());
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                      results->visualItemRect(results->item(0)).center());
    EXPECT_EQ(window->currentPage(), "/de/folder.html");
    // The page opens with the match selected as the page spells it, with a capital, although the
    // search was typed in lower case.
    EXPECT_EQ(page(*window)->textCursor().selectedText(), "Häkchen");

    text->clear();
    // "Häkchen" alone has two hits. The second word is on no page, so the old results must go and
    // the label must appear. This search is started with the button, the one before with Return.
    text->insert("Häkchen Zebra");
    QTest::mouseClick(control<QWidget>(*window, "SearchButton"), Qt::LeftButton);
    EXPECT_EQ(results->count(), 0);
    EXPECT_TRUE(noMatch->isVisible());
    EXPECT_EQ(noMatch->text(), "Keine Seite enthält alle diese Wörter.");
}

TEST_F(HelpWindowTest, AMissingOrUnreadableHelpFileIsToldAndOpensNoWindow) {
    const QByteArray whole = test::readFile(QStringLiteral(TESSORAL_HELP_FILE));
    // Each case puts something else in the place of the help file. A folder of that name counts as
    // no file at all, while a file that cannot be read as help gets the other message. The last
    // case keeps only the first eighth of the real file and asks for German, so the translated
    // message is checked too.
    const struct {
        const char* what;
        int language;
        std::function<void(const test::TestHome&)> prepare;
        const char* message;
    } cases[] = {
        {"missing", 1, [](const test::TestHome&) {}, "Help file not found!"},
        {"a folder", 1,
         [](const test::TestHome& h) { QDir().mkpath(h.appDir() + "/Tessoral.chm"); },
         "Help file not found!"},
        {"no help file", 1,
         [](const test::TestHome& h) { h.writeFile("app/Tessoral.chm", "ITSF"); },
         "The help file is damaged or cannot be read!"},
        {"cut short", 4,
         [&](const test::TestHome& h) {
             h.writeFile("app/Tessoral.chm", whole.left(whole.size() / 8));
         },
         "Die Hilfedatei ist beschädigt oder kann nicht gelesen werden!"},
    };
    for (const auto& c : cases) {
        // A home for each case, so that no file is left from the one before. It is declared before
        // the form and therefore outlives it.
        test::TestHome own;
        own.installLanguages();
        // Written out here because chooseLanguage() writes to the fixture's home and not to this
        // one.
        own.writeStore(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:0000000" +
            QByteArray::number(c.language) + "\n");
        c.prepare(own);
        appState() = AppState{};
        informed.clear();
        const auto form = start();
        EXPECT_EQ(pressHelp(*form), nullptr) << c.what;
        // Comparing the whole list also makes sure that the message is shown just once.
        EXPECT_EQ(informed, QStringList{QString::fromUtf8(c.message)}) << c.what;
        EXPECT_TRUE(opened.isEmpty()) << c.what;
    }
}

}  // namespace
}  // namespace tessoral
