// What the main window does with a folder or photos handed to it from outside: the command line,
// a second start, a drop, a file manager's "Open with".

#include <cstdio>

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

#include "core/run/open_request.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

// Sets up two folders, one with a.jpg, b.jpg and c.jpg and one with d.jpg alone, so the listed
// names tell which folder the window has open.
class OpenFromOutsideTest : public test::PhotoFolderTest {
protected:
    void SetUp() override {
        PhotoFolderTest::SetUp();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            addPhoto(name);
        home.writeFile("Other/d.jpg", test::makeJpeg(test::makePhoto({64, 48})));
        other = home.path() + "/Other/";
    }

    // Names come back in the order of the rows, not the order in which a request gave them.
    static QStringList listed(const TForm1a& form, bool checkedOnly = false) {
        const auto* list = form.findChild<QListWidget*>("FList");
        QStringList names;
        for (int i = 0; i < list->count(); ++i) {
            if (!checkedOnly || list->item(i)->checkState() == Qt::Checked)
                names << list->item(i)->text();
        }
        return names;
    }

    // An empty string means that no row is current.
    static QString current(const TForm1a& form) {
        const auto* item = form.findChild<QListWidget*>("FList")->currentItem();
        return item ? item->text() : QString();
    }

    // Leaving `photos` out makes a request for the folder alone, which opens with every photo
    // checked.
    static OpenRequest request(const QString& dir, QStringList photos = {}) {
        OpenRequest request{FilePath::fromEscaped(dir), {}};
        for (const QString& photo : photos)
            request.photos << FilePath::fromEscaped(photo);
        return request;
    }

    // The three files joined in a fixed order, so one comparison before and after shows a change
    // in any of them.
    QByteArray photoBytes() const {
        QByteArray all;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            all += test::readFile(folder + name);
        return all;
    }

    QString other;
};

TEST_F(OpenFromOutsideTest,
       TheStartOpensTheFolderGivenWithOnlyThePhotosNamedCheckedAndSignsNothing) {
    const QByteArray before = photoBytes();
    // Stored before the form exists, so the form has a last folder it could open instead of the
    // one requested.
    WriteRegString(RegRoot::CurrentUser, kProgramKey, "LastDir", other);
    TForm1a form;
    form.openFromOutside(request(folder, {"c.jpg", "b.jpg"}));
    form.show();
    settle(form);

    EXPECT_EQ(form.currentDir(), FilePath::fromEscaped(folder)) << "in place of the last folder";
    EXPECT_EQ(listed(form), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(listed(form, true), (QStringList{"b.jpg", "c.jpg"}));
    // The request gives c.jpg before b.jpg, yet b.jpg is current: the first is taken in list
    // order.
    EXPECT_EQ(current(form), "b.jpg") << "the first photo named shows";
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, kProgramKey, "LastDir"), folder)
        << "remembered as a folder chosen";
    EXPECT_TRUE(confirmed.isEmpty());
    EXPECT_EQ(photoBytes(), before);

    form.openFromOutside(request(other));
    EXPECT_EQ(listed(form, true), QStringList{"d.jpg"}) << "a folder alone opens with every photo";
}

TEST_F(OpenFromOutsideTest, WhatComesDuringARunOrADialogOpensWhenTheyEnd) {
    const auto form = startIn(folder);

    // A dialog open: the Options, say.
    QDialog dialog(form.get());
    // The timer is set before exec() blocks and fires inside the dialog's own event loop.
    // processEvents() gives a delayed opening its chance to run too early, and reject() then lets
    // exec() return.
    QTimer::singleShot(0, &dialog, [&] {
        form->openFromOutside(request(other));
        QCoreApplication::processEvents();
        EXPECT_EQ(form->currentDir(), FilePath::fromEscaped(folder)) << "not under the dialog";
        dialog.reject();
    });
    dialog.exec();
    // The opening may come on a later turn of the event loop, so the test waits for it instead of
    // checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->currentDir() == FilePath::fromEscaped(other); }))
        << "opened once the dialog closed";

    // A run: the folder it signs stays listed until it ends.
    form->openFolder(FilePath::fromEscaped(folder));
    settle(*form);
    // An ASSERT inside a lambda leaves only the lambda. This flag tells the test body that the
    // timer fired while sign() was working and that the request was really made.
    bool handedOver = false;
    QTimer::singleShot(0, form.get(), [&] {
        ASSERT_TRUE(form->signRun());
        form->openFromOutside(request(other));
        handedOver = true;
        EXPECT_EQ(form->currentDir(), FilePath::fromEscaped(folder));
    });
    sign(*form);
    EXPECT_TRUE(handedOver);
    expectDone(informed, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->currentDir() == FilePath::fromEscaped(other); }))
        << "opened once the run ended";
}

TEST_F(OpenFromOutsideTest, ADropOpensAsTheCommandLineDoesAndNothingIsTakenDuringARun) {
    const auto form = startIn(other);
    const FilePath odd = FilePath::fromNative(QFile::encodeName(folder) + "caf\xe9.jpg");
    {
        const QByteArray bytes = test::readFile(folder + "a.jpg");
        // Opened by its bytes through the C library, because a QString holding U+FFFD for E9 would
        // name a different file.
        std::FILE* file = std::fopen(odd.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
        std::fclose(file);
    }

    // Plays a drag by hand: the drop is sent only if the enter event was accepted, and the result
    // tells whether both were. sendEvent() returns after delivery, so `data` can live on the
    // stack.
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = form->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &dropped);
        return dropped.isAccepted();
    };

    EXPECT_FALSE(drop({QUrl("https://example.com/a.jpg")})) << "only local files are taken";
    ASSERT_TRUE(drop({fileUrl(odd), QUrl::fromLocalFile(folder + "c.jpg")}));
    EXPECT_EQ(form->currentDir(), FilePath::fromEscaped(folder));
    // The folder now holds four photos, and the two dropped ones are checked.
    EXPECT_EQ(listed(*form, true).size(), 2);
    EXPECT_TRUE(listed(*form, true).contains("c.jpg"));
    EXPECT_TRUE(listed(*form, true).contains(odd.fileName().display()))
        << "a name that is not UTF-8 is found by its bytes";

    // The busy state stands for a run here; the drag is refused on entering, so no drop event is
    // sent.
    form->setBusy(true);
    EXPECT_FALSE(drop({QUrl::fromLocalFile(other)}));
    form->setBusy(false);
    EXPECT_EQ(form->currentDir(), FilePath::fromEscaped(folder));
}

}  // namespace
}  // namespace tessoral
