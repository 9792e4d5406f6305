#pragma once

#include <memory>

#include "core/run/sign_options.h"
#include "gui/skin/skinned_dialog.h"

namespace Ui {
class TForm5a;
}

namespace tessoral {

// The Options dialog: which date "File date" stamps, what a signed file keeps, and how the text
// looks. OK takes the choices and stores those changed; Cancel leaves everything as it was.
class TForm5a : public SkinnedDialog {
    Q_OBJECT

public:
    explicit TForm5a(QWidget* parent = nullptr);
    ~TForm5a() override;

    void CreateForm();
    void Button1Click();
    void Button2Click();

    // Shows `options` modally. After OK, true, with `options` as chosen and stored.
    bool edit(SignOptions& options);

    CaptionBand captionBand() const override;

private:
    void createDateFormat();
    void createOutput();
    void enableOutput();
    void showOptions(const SignOptions& options);
    DateFormat chosenDateFormat() const;
    SignOptions chosen() const;

    std::unique_ptr<Ui::TForm5a> ui_;
    FilePath outputFolder_;  // the copies' folder as shown, by its bytes
};

}  // namespace tessoral
