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

    void CreateForm(QObject* sender);
    void Button1Click(QObject* sender);

    // Shows `message` modally until OK is pressed.
    void inform(const QString& message);

    CaptionBand captionBand() const override;

private:
    std::unique_ptr<Ui::TForm3a> ui_;
};

// The Confirmation dialog: a question, Yes and No. `A` is 0 before the first showing, 2 from each
// showing on, and 1 once Yes has been pressed in that showing.
class TForm3b : public SkinnedDialog {
    Q_OBJECT

public:
    explicit TForm3b(QWidget* parent = nullptr);
    ~TForm3b() override;

    void CreateForm(QObject* sender);
    void ShowForm(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);

    // Shows `question` modally; true when the answer was Yes.
    bool confirm(const QString& question);

    quint8 A = 0;

    CaptionBand captionBand() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TForm3b> ui_;
};

inline TForm3a* Form3a = nullptr;
inline TForm3b* Form3b = nullptr;

}  // namespace tessoral
