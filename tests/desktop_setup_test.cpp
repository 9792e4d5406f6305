/*
 * Checks that Qt's own texts follow the language number from the settings, in message boxes and in
 * the folder and colour pickers. installQtTranslations hands back the translator, and the texts
 * stay translated only while that object lives. The pickers block until they are closed, so
 * whenShown has to be called before them and answers from a timer.
 */
#include "gui/desktop_setup.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include "gui/shell_services.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// Strips the & that marks the shortcut key. Without a button box or a Cancel button the result is
// empty, so the caller's comparison fails and no null pointer is followed.
QString cancelText(const QDialogButtonBox* buttons) {
    const QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
    return cancel ? cancel->text().remove(QLatin1Char('&')) : QString();
}

TEST(QtTranslationsTest, QtsOwnButtonsSpeakTheLanguageTheSettingsChoose) {
    // 1, 0 and 9 get no translator and leave Qt with its built-in English.
    const std::pair<int, const char*> cases[] = {{1, "Cancel"},    {2, "Annulla"}, {3, "Annuler"},
                                                 {4, "Abbrechen"}, {0, "Cancel"},  {9, "Cancel"}};
    for (const auto& [language, cancel] : cases) {
        const auto translator = installQtTranslations(language);
        EXPECT_EQ(translator != nullptr, language >= 2 && language <= 4) << language;
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), cancel)
            << language;
    }
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), "Cancel")
        << "the translation ends with its translator";
}

// Runs `answer` on the modal dialog of type T as soon as it is up.
template <typename T>
void whenShown(std::function<void(T*)> answer) {
    // A modal picker runs an event loop of its own, in which this timer still fires. It looks
    // every 10 ms, since the dialog does not exist yet when the timer is set.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            // Stopped before the answer, so that it cannot fire again while its deletion waits for
            // the event loop.
            timer->stop();
            answer(dialog);
        }
    });
    timer->start(10);
}

TEST(QtTranslationsTest, TheFolderAndColourPickersAreQtsOwnAndSpeakTheLanguageToo) {
    resetShellServices();
    const auto german = installQtTranslations(4);
    ASSERT_TRUE(german) << "Debian's qt6-translations-l10n is installed";

    QString folderCancel;
    // The answer writes to a local variable by reference, which is still there because
    // chooseFolder returns only after the dialog has closed.
    whenShown<QFileDialog>([&](QFileDialog* picker) {
        EXPECT_TRUE(picker->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(picker->windowTitle(), "Ordner wählen");
        folderCancel = cancelText(picker->findChild<QDialogButtonBox*>());
        picker->reject();
    });
    EXPECT_EQ(shellServices().chooseFolder("Ordner wählen", QDir::tempPath()), QString());
    EXPECT_EQ(folderCancel, "Abbrechen");

    QString colourCancel;
    whenShown<QColorDialog>([&](QColorDialog* picker) {
        EXPECT_TRUE(picker->testOption(QColorDialog::DontUseNativeDialog));
        colourCancel = cancelText(picker->findChild<QDialogButtonBox*>());
        picker->reject();
    });
    EXPECT_FALSE(shellServices().chooseColor(Qt::red));
    EXPECT_EQ(colourCancel, "Abbrechen");
}

}  // namespace
}  // namespace tessoral
