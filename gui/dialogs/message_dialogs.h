#pragma once

#include <memory>

#include <QtGlobal>

#include "gui/skin/skinned_dialog.h"

namespace Ui {
class TForm3a;
class TForm3b;
}  // namespace Ui

namespace tessoral {

// The Information dialog: one message and an OK button.
class TForm3a : public SkinnedDialog {
    Q_OBJECT

public:
    explicit TForm3a(QWidget* parent = nullptr);
    ~TForm3a() override;

    void CreateForm();
    void Button1Click();

    // Shows `message` modally until OK is pressed. A message longer than the dialog's two lines
    // grows it to hold every line, so that nothing a run reports is cut off.
    void inform(const QString& message);

    CaptionBand captionBand() const override;

protected:
    Ui::TForm3a& form() { return *ui_; }
    // Puts `message` in the label and sizes the dialog to it: its own size when two lines hold
    // it, larger (up to what a screen holds) when they do not.
    void fitMessage(const QString& message);

private:
    std::unique_ptr<Ui::TForm3a> ui_;
};

// The application's general error report: the Information dialog's look and OK button, titled
// in the program's language, the message left-aligned on its lines (what went wrong, the file,
// what became of it, what to do) and the dialog grown to hold it. Made for each report.
class ErrorDialog : public TForm3a {
    Q_OBJECT

public:
    explicit ErrorDialog(QWidget* parent = nullptr);

    // Lays `message` out and shows it modally until OK is pressed.
    void report(const QString& message);
    // Lays `message` out, the dialog sized to it, without showing it.
    void setMessage(const QString& message);
};

// The Confirmation dialog: a question, Yes and No. `A` is 0 before the first showing, 2 from each
// showing on, and 1 once Yes has been pressed in that showing.
class TForm3b : public SkinnedDialog {
    Q_OBJECT

public:
    explicit TForm3b(QWidget* parent = nullptr);
    ~TForm3b() override;

    void CreateForm();
    void ShowForm();
    void Button1Click();
    void Button2Click();

    // Shows `question` modally; true when the answer was Yes. A question longer than the
    // dialog's two lines (a list of files, say) grows it to hold every line, as inform does.
    bool confirm(const QString& question);
    // Puts `question` in the label and sizes the dialog to it, without showing it.
    void fitQuestion(const QString& question);

    quint8 A = 0;

    CaptionBand captionBand() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TForm3b> ui_;
};

}  // namespace tessoral
