/*
 * Shows a help book in a window of its own, with contents and search on the left and the page on
 * the right. openHelp raises a window already open or reads the file and builds a new one beside
 * its owner. Topics, search hits and links all end in the browser's setSource, which fetches page,
 * style sheets and pictures from the HelpBook through PageBrowser::loadResource. The browser's
 * sourceChanged signal then marks the matching topic in the tree, so the mark follows the page
 * however it was reached.
 */
#include "gui/dialogs/help_window.h"

#include <algorithm>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/app_state.h"
#include "core/help/help_book.h"
#include "core/language/lang_file.h"
#include "gui/accessibility.h"
#include "gui/focus_ring.h"
#include "gui/shell_services.h"

namespace tessoral {

namespace {

// The pages, their style sheets and pictures are served from the help file under this scheme,
// so that the browser resolves their relative links as it would on disk.
const QString kScheme = QStringLiteral("chm");
// Contents items and search results both keep their page name under this role.
constexpr int kPageRole = Qt::UserRole;

QString unreadableText() {
    return LangText(u"Messages", u"HelpUnreadable",
                    QStringLiteral("The help file is damaged or cannot be read!"));
}

// Splits a page name at its first '#': "a/b.htm#sec" gets the path "a/b.htm" and the fragment
// "sec". Setting the parts one by one, rather than parsing a whole string, keeps a '%' or '?' in a
// page name as part of the path. Without a '#', indexOf gives -1 and left(-1) is the whole name.
QUrl pageUrl(const QString& page) {
    QUrl url;
    url.setScheme(kScheme);
    const qsizetype hash = page.indexOf(QLatin1Char('#'));
    url.setPath(page.left(hash));
    if (hash >= 0)
        url.setFragment(page.mid(hash + 1));
    return url;
}

class PageBrowser : public QTextBrowser {
public:
    PageBrowser(const HelpBook& book, QWidget* parent) : QTextBrowser(parent), book_(book) {}

    QVariant loadResource(int type, const QUrl& name) override {
        // With the base at "chm:a/b.htm", the relative name "style.css" becomes "chm:a/style.css".
        const QUrl url = name.isRelative() ? base_.resolved(name) : name;
        // Only the help file's own: a page never reaches for files on the disk.
        if (url.scheme() != kScheme)
            return {};
        try {
            if (const std::optional<QByteArray> bytes = book_.read(url.path()))
                return *bytes;
        } catch (const AppError&) {
            // Only the page itself turns into a message. A style sheet or picture that cannot be
            // read comes back empty, as a missing one does, and the rest of the page still shows.
            // The message is escaped because a translation may hold characters that HTML would
            // read as markup.
            if (type == QTextDocument::HtmlResource)
                return QStringLiteral("<p>%1</p>").arg(unreadableText().toHtmlEscaped());
        }
        return {};
    }

protected:
    // A page's style sheet is asked for while the page is parsed, before the browser takes the
    // page as its source: the page is noted first, to resolve the sheet's name against it.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override {
        base_ = name.isRelative() ? base_.resolved(name) : name;
        QTextBrowser::doSetSource(name, type);
    }

private:
    // Not owned: HelpWindow holds the book and passes it in by reference.
    const HelpBook& book_;
    QUrl base_;
};

void addTopics(const std::vector<HelpTopic>& topics, QTreeWidgetItem* parent, QTreeWidget* tree) {
    for (const HelpTopic& topic : topics) {
        // Creating an item with a parent also inserts it there and hands over its ownership. The
        // tree is the parent only at the top level; deeper calls pass the item just made.
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, topic.title);
        item->setData(0, kPageRole, topic.page);
        addTopics(topic.children, item, tree);
    }
}

// Looking at the top level is enough, since a deeper topic can exist only below a top-level one
// that has children.
bool nests(const std::vector<HelpTopic>& topics) {
    return std::any_of(topics.begin(), topics.end(),
                       [](const HelpTopic& topic) { return !topic.children.empty(); });
}

QString withoutFragment(const QString& page) {
    return page.left(page.indexOf(QLatin1Char('#')));
}

}  // namespace

// Prefers the right of the owner, then the left, and overlaps only when neither side has room. The
// examples below take an area 1920 by 1040 at (0, 0) and a window of 780 by 580.
QRect placeBeside(const QRect& owner, QSize size, const QRect& area) {
    // Narrower than this, the pages read badly; the window had better overlap then.
    constexpr int kNarrowest = 560;
    size = size.boundedTo(area.size());
    // Lines up with the owner's top, but moves up to keep the bottom edge inside: an owner at y =
    // 600 gives 1039 + 1 - 580 = 460.
    const int top = std::max(area.top(), std::min(owner.top(), area.bottom() + 1 - size.height()));
    // QRect::right() is the last column inside the rectangle, so this difference is the exact
    // count of free columns: an owner ending at column 1219 leaves 1919 - 1219 = 700.
    const int rightRoom = area.right() - owner.right();
    const int leftRoom = owner.left() - area.left();
    // A window already narrower than the limit needs no more room than its own width.
    const int narrowest = std::min(kNarrowest, size.width());
    if (rightRoom >= narrowest) {
        // Shrinks to the free room where needed: 700 free columns turn a width of 780 into 700,
        // starting at column 1220.
        size.setWidth(std::min(size.width(), rightRoom));
        return QRect(QPoint(owner.right() + 1, top), size);
    }
    if (leftRoom >= narrowest) {
        size.setWidth(std::min(size.width(), leftRoom));
        // An owner at x = 900 puts the window at 900 - 780 = 120, touching the owner's left edge.
        return QRect(QPoint(owner.left() - size.width(), top), size);
    }
    // Sits against the area's edge on the roomier side, which keeps the overlap small. With 420
    // columns free on the right and 500 on the left, it starts at x = 0 and covers 280 columns of
    // the owner.
    const int left = rightRoom >= leftRoom ? area.right() + 1 - size.width() : area.left();
    return QRect(QPoint(left, top), size);
}

// The Qt::Window flag makes this a top-level window although it has a parent; being the owner's
// child, it can be found again by openHelp and is destroyed with the owner.
HelpWindow::HelpWindow(std::unique_ptr<HelpBook> book, QWidget* owner)
    : QWidget(owner, Qt::Window), book_(std::move(book)) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(LangText(u"Help", u"Title", QStringLiteral("Tessoral Help")));
    setAccessibleName(windowTitle());
    new FocusRing(this);
    presentWindow(this);

    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("Back"));
    back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back_->setToolTip(LangText(u"Help", u"Back", QStringLiteral("Back")));
    back_->setAccessibleName(back_->toolTip());
    back_->setShortcut(QKeySequence::Back);
    // Both buttons start disabled, and the browser's history signals connected below switch them
    // on and off.
    back_->setEnabled(false);
    forward_ = new QToolButton(this);
    forward_->setObjectName(QStringLiteral("Forward"));
    forward_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    forward_->setToolTip(LangText(u"Help", u"Forward", QStringLiteral("Forward")));
    forward_->setAccessibleName(forward_->toolTip());
    forward_->setShortcut(QKeySequence::Forward);
    forward_->setEnabled(false);

    // Made without a parent, like several widgets below; the tabs, layouts and splitter adopt them
    // as they are added.
    contents_ = new QTreeWidget;
    contents_->setObjectName(QStringLiteral("Contents"));
    contents_->setHeaderHidden(true);
    contents_->setAccessibleName(LangText(u"Help", u"Contents", QStringLiteral("Contents")));

    const QString searchLabel = LangText(u"Help", u"Search", QStringLiteral("Search"));
    searchText_ = new QLineEdit;
    searchText_->setObjectName(QStringLiteral("SearchText"));
    searchText_->setClearButtonEnabled(true);
    searchText_->setAccessibleName(searchLabel);
    auto* searchButton = new QPushButton(searchLabel);
    searchButton->setObjectName(QStringLiteral("SearchButton"));
    searchResults_ = new QListWidget;
    searchResults_->setObjectName(QStringLiteral("SearchResults"));
    searchResults_->setAccessibleName(
        LangText(u"Help", u"Results", QStringLiteral("Search results")));
    noMatch_ =
        new QLabel(LangText(u"Help", u"NoMatch", QStringLiteral("No page holds all these words.")));
    noMatch_->setObjectName(QStringLiteral("NoMatch"));
    noMatch_->setWordWrap(true);
    noMatch_->hide();

    auto* searchPage = new QWidget;
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchText_, 1);
    searchRow->addWidget(searchButton);
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->addLayout(searchRow);
    searchLayout->addWidget(noMatch_);
    searchLayout->addWidget(searchResults_, 1);

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("Tabs"));
    tabs->addTab(contents_, LangText(u"Help", u"Contents", QStringLiteral("Contents")));
    tabs->addTab(searchPage, searchLabel);

    page_ = new PageBrowser(*book_, this);
    page_->setObjectName(QStringLiteral("Page"));
    page_->setAccessibleName(windowTitle());
    // Links are followed here: pages of the file in this window, web and mail on the desktop.
    page_->setOpenLinks(false);

    auto* splitter = new QSplitter;
    splitter->addWidget(tabs);
    splitter->addWidget(page_);
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(1, 1);
    // The two widths add up to the 780 of the first resize. Later growth goes to the page, the
    // only side with a stretch factor.
    splitter->setSizes({220, 560});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addWidget(forward_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    connect(back_, &QToolButton::clicked, page_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, page_, &QTextBrowser::forward);
    connect(page_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
    connect(page_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
    connect(page_, &QTextBrowser::anchorClicked, this,
            guarded([this](const QUrl& url) { followLink(url); }));
    // The browser tells of the new page before source() gives it.
    connect(page_, &QTextBrowser::sourceChanged, this,
            [this](const QUrl& url) { markCurrentTopic(url.path()); });
    const auto openTopic = guarded([this](QTreeWidgetItem* item, int) {
        const QString page = item->data(0, kPageRole).toString();
        // A topic may be a mere heading with no page; choosing it leaves the current page as it
        // is.
        if (!page.isEmpty())
            openPage(page);
    });
    connect(contents_, &QTreeWidget::itemClicked, this, openTopic);
    // Activation covers the keyboard, so that Return on a topic does what a click does.
    connect(contents_, &QTreeWidget::itemActivated, this, openTopic);
    const auto runSearch = guarded([this] { search(searchText_->text()); });
    connect(searchText_, &QLineEdit::returnPressed, this, runSearch);
    connect(searchButton, &QPushButton::clicked, this, runSearch);
    const auto openResult =
        guarded([this](QListWidgetItem* item) { openHit(searchResults_->row(item)); });
    connect(searchResults_, &QListWidget::itemClicked, this, openResult);
    connect(searchResults_, &QListWidget::itemActivated, this, openResult);

    fillContents();
    resize(780, 580);
    // Comes after the connections and fillContents, because opening the first page already marks
    // its topic in the tree.
    openPage(book_->firstPage());
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::openPage(const QString& page) {
    page_->setSource(pageUrl(page));
}

// The path leaves out the fragment, so two places in one page give the same answer.
QString HelpWindow::currentPage() const {
    return page_->source().path();
}

void HelpWindow::search(const QString& query) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    searchResults_->clear();
    // Kept for openHit, which looks for the first of these words in the page it opens. A query of
    // "  red  eye " gives "red" and "eye".
    searchedWords_ = query.split(blanks, Qt::SkipEmptyParts);
    // A blank query empties the list without claiming that nothing matched.
    if (searchedWords_.isEmpty()) {
        noMatch_->hide();
        return;
    }
    for (const HelpBook::Hit& hit : book_->search(query)) {
        auto* item = new QListWidgetItem(hit.title, searchResults_);
        item->setData(kPageRole, hit.page);
    }
    noMatch_->setVisible(searchResults_->count() == 0);
}

void HelpWindow::fillContents() {
    contents_->clear();
    addTopics(book_->contents(), nullptr, contents_);
    // A flat list of topics needs no expanding arrows, and without them it is not indented for
    // them.
    contents_->setRootIsDecorated(nests(book_->contents()));
    contents_->expandAll();
}

void HelpWindow::followLink(const QUrl& url) {
    if (url.scheme() == kScheme) {
        page_->setSource(url);
        return;
    }
    // Other schemes, such as file, are ignored without a message.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        shellServices().open(url);
}

// The incoming path has no fragment, so each topic's is cut off before comparing. The match is
// exact, letter case included, and the first topic in tree order wins when several name the same
// page.
void HelpWindow::markCurrentTopic(const QString& current) {
    // Marking a topic must not look like a choice made by the user to anything listening to the
    // tree.
    const QSignalBlocker blocker(contents_);
    for (QTreeWidgetItemIterator it(contents_); *it; ++it) {
        if (withoutFragment((*it)->data(0, kPageRole).toString()) == current) {
            contents_->setCurrentItem(*it);
            return;
        }
    }
    // The page is in no topic, so the mark left by the previous page is cleared.
    contents_->setCurrentItem(nullptr);
}

void HelpWindow::openHit(int row) {
    // Null for a row outside the list, such as the -1 that row() gives for an unknown item.
    const QListWidgetItem* item = searchResults_->item(row);
    if (!item)
        return;
    // The page has to be loaded first, as find works on the document the browser holds.
    openPage(item->data(kPageRole).toString());
    // The first place the search found, so that the reader sees why the page was listed.
    if (!searchedWords_.isEmpty())
        page_->find(searchedWords_.first());
}

// Keeps at most one help window for each owner. Failures are told in a message box and leave no
// new window behind.
void openHelp(QWidget* owner, const QString& path) {
    if (!QFileInfo(path).isFile()) {
        shellServices().showInformation(
            LangText(u"Messages", u"HelpNotFound", QStringLiteral("Help file not found!")));
        return;
    }
    // The empty name matches any object name, so the type alone decides.
    HelpWindow* window = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    // A closed window is only hidden and remains the owner's child, so visibility tells an open
    // one from a leftover. A minimized window still counts as visible, but raising alone would not
    // restore it.
    if (window && window->isVisible()) {
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
    // A window closed earlier goes: the file is read afresh, as it may have changed since.
    delete window;

    // The book is read before any window is made, so an unreadable file ends here with just the
    // message.
    std::unique_ptr<HelpBook> book;
    try {
        book = std::make_unique<HelpBook>(path, languageCode(appState().LangIndex));
    } catch (const AppError&) {
        shellServices().showInformation(unreadableText());
        return;
    }
    window = new HelpWindow(std::move(book), owner);
    // Without a screen to measure, the window keeps its default size and is placed by the system.
    if (const QScreen* screen = owner->screen()) {
        const QRect place =
            placeBeside(owner->frameGeometry(), window->size(), screen->availableGeometry());
        // The size is applied too, as placeBeside may have narrowed the window to fit.
        window->resize(place.size());
        window->move(place.topLeft());
    }
    window->show();
}

}  // namespace tessoral
