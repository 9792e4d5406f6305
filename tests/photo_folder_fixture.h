#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral::test {

// A main window over a folder of small photos made by the test.
class PhotoFolderTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().showInformation = [this](const QString& text) { informed << text; };
        shellServices().reportError = [this](const QString& text) { errors << text; };
        shellServices().open = [this](const QUrl& url) { opened << url; };
        shellServices().confirm = [this](const QString& text) {
            confirmed << text;
            return confirmAnswer;
        };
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

    // The main window over `dir`, once it shows the first photo itself rather than its sketch.
    std::unique_ptr<TForm1a> startIn(const QString& dir) {
        WriteRegString(RegRoot::CurrentUser, kProgramKey, "LastDir", dir);
        auto form = std::make_unique<TForm1a>();
        form->show();
        settle(*form);
        return form;
    }

    // Lets the event loop run until the window has taken the photo decoded beside it.
    static void settle(const TForm1a& form) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.previewIsSketch(); }, 10000));
    }

    // Clicks Sign and lets the event loop run until the run it starts has ended.
    static void sign(TForm1a& form) {
        QTest::mouseClick(form.findChild<QWidget*>("Button1Label"), Qt::LeftButton);
        waitForRun(form);
    }
    static void waitForRun(const TForm1a& form) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.signRun(); }, 60000)) << "the run ends";
    }

    // The message at the end of a run that went well: "Done!", then how many photos it signed.
    static void expectDone(const QStringList& informed, int photos) {
        ASSERT_EQ(informed.size(), 1) << informed.join("; ").toStdString();
        const QStringList lines = informed.front().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << informed.front().toStdString();
        EXPECT_EQ(lines[0], "Done!");
        const QString count =
            QStringLiteral("%1 photo%2 signed in ").arg(photos).arg(photos == 1 ? "" : "s");
        EXPECT_TRUE(lines[1].startsWith(count)) << lines[1].toStdString();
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
    QStringList confirmed;
    bool confirmAnswer = true;
};

}  // namespace tessoral::test
