#pragma once

#include <memory>

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QTextBrowser;
class QToolButton;
class QTreeWidget;

namespace tessoral {

class HelpBook;

// The guide in a plain window of its own: the contents, the pages with their links, back and
// forward, and a search over the text of every page. It is not modal, so that it stays usable
// beside a Sign run, which yields to the event loop.
class HelpWindow : public QWidget {
    Q_OBJECT

public:
    HelpWindow(std::unique_ptr<HelpBook> book, QWidget* owner);
    ~HelpWindow() override;

    // A page by its path in the help file ("/de/sign.html"), with a fragment if need be.
    void openPage(const QString& page);
    // The path of the page shown, without its fragment.
    QString currentPage() const;
    // Lists the pages that hold every word of `query`.
    void search(const QString& query);

private:
    void fillContents();
    void followLink(const QUrl& url);
    void markCurrentTopic(const QString& page);
    void openHit(int row);

    std::unique_ptr<HelpBook> book_;
    QTextBrowser* page_;
    QTreeWidget* contents_;
    QLineEdit* searchText_;
    QListWidget* searchResults_;
    QLabel* noMatch_;
    QToolButton* back_;
    QToolButton* forward_;
    QStringList searchedWords_;
};

// Where the help window of `size` goes on the screen's `area`: beside the window that asked
// for it, on its right or else on its left, narrowed to the room there, so that neither hides
// the other; where even a narrowed window has no room, at the edge of the area on the side with
// more room. Never larger than the area.
QRect placeBeside(const QRect& owner, QSize size, const QRect& area);

// The Help command: the help file at `path`, in the program's language, in the one help window
// of `owner`, which is raised when it is already open. A missing file, or one that cannot be
// read, is told with the Information dialog.
void openHelp(QWidget* owner, const QString& path);

}  // namespace tessoral
