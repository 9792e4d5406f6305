#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "shell/app_state.h"
#include "shell/main_window.h"
#include "shell/settings_store.h"
#include "shell/shell_services.h"
#include "stamping/folder_listing.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"
#include "ui/image_view.h"

namespace tessoral {
namespace {

// A main window over a folder of small photos made by the test.
class FolderListTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().showInformation = [this](const QString& text) { informed << text; };
        shellServices().reportError = [this](const QString& text) { errors << text; };
        shellServices().open = [this](const QUrl& url) { opened << url; };
        shellServices().chooseFolder = [this](const QString& title, const QString& initial) {
            pickerCalls << (title + "|" + initial);
            return pickerAnswer;
        };
        folder = home.path() + "/Photos/";
        QDir().mkpath(folder);
    }
    void TearDown() override { resetShellServices(); }

    void addPhoto(const QString& name, QSize size = {64, 48}, const QDateTime& date = {}) {
        home.writeFile("Photos/" + name, test::makeJpeg(test::makePhoto(size)));
        if (date.isValid()) {
            QFile file(folder + name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(date, QFileDevice::FileModificationTime));
        }
    }

    std::unique_ptr<TForm1a> startIn(const QString& dir) {
        WriteRegString(RegRoot::CurrentUser, kProgramKey, "LastDir", dir);
        auto form = std::make_unique<TForm1a>();
        form->show();
        return form;
    }

    QListWidget* list(const QWidget& form) { return form.findChild<QListWidget*>("FList"); }

    QStringList names(const QWidget& form) {
        QStringList out;
        for (int i = 0; i < list(form)->count(); ++i)
            out << list(form)->item(i)->text();
        return out;
    }

    test::TestHome home;
    QString folder;
    QStringList informed, errors, pickerCalls;
    QList<QUrl> opened;
    QString pickerAnswer;
};

TEST_F(FolderListTest, TheRememberedFolderIsListedCheckedAndItsFirstPhotoShown) {
    addPhoto("b.jpg", {80, 60});
    addPhoto("a.JPG", {64, 48}, QDateTime(QDate(2024, 3, 21), QTime(10, 0)));
    const auto form = startIn(folder);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(names(*form), (QStringList{"a.JPG", "b.jpg"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(list(*form)->item(i)->checkState(), Qt::Checked);
    EXPECT_EQ(list(*form)->currentRow(), 0);
    EXPECT_EQ(appState().CurrentFileName, "a.JPG");
    EXPECT_EQ(appState().CurrentFileDate,
              appState().SystemFormat.toString(QDate(2024, 3, 21), QLocale::ShortFormat));
    EXPECT_EQ(appState().WorkBitmap->size(), QSize(64, 48));
    EXPECT_EQ(form->findChild<QLabel*>("ImagePanel")->text(), QString());
    EXPECT_FALSE(form->findChild<ImageView*>("PreViewImage")->image().isNull());
}

}  // namespace
}  // namespace tessoral
