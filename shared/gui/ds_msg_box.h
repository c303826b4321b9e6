#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace ferro {

// The button sets of the message box.
enum TMsgBoxButtons {
    mbbOK,
    mbbOKCancel,
    mbbYesNo,
    mbbYesNoCancel,
    mbbYesNoCancelAll,
    mbbCancel,
    mbbYesNoAll,
};

// The image shown left of the text.
enum TMsgBoxImages {
    mbiQuestion,
    mbiWarning,
    mbiError,
    mbiInfo,
};

// Modal results of the buttons; the help button gives none.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrAll = 12;

// Whether the buttons of message boxes show glyphs; true at program start.
// While it is false, setting Buttons removes the glyphs of all five buttons.
bool ShowButtonGlyphs();
void SetShowButtonGlyphs(bool show);

// The modal message dialog: a selectable text that scrolls when it would be
// taller than two thirds of the screen, one of four images, one of seven
// button sets, an optional help button, check box and countdown.
class TdsMessageBox : public QDialog {
    Q_OBJECT

public:
    using Callback = std::function<void(TdsMessageBox&)>;

    explicit TdsMessageBox(QWidget* parent = nullptr);
    ~TdsMessageBox() override;

    TMsgBoxButtons Buttons() const { return FButtons; }
    void SetButtons(TMsgBoxButtons value);
    TMsgBoxImages Images() const { return FImages; }
    void SetImages(TMsgBoxImages value);
    // Writing stores the text; reading gives the text as laid out by the
    // last show.
    QString Text() const;
    void SetText(const QString& value);
    // Writing starts a countdown of that many milliseconds (0 or less stops
    // it); reading gives the milliseconds left.
    int Timer() const { return FTimerValue; }
    void SetTimer(int milliseconds);
    void SetOnCheck(Callback callback) { FOnCheck = std::move(callback); }
    void SetOnTimer(Callback callback) { FOnTimer = std::move(callback); }
    // A help context other than 0 shows the help button.
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int value) { helpContext_ = value; }

    // One step of the countdown; the countdown timer calls it every second.
    void CountdownTick();

    // The components, for callers that adjust them and for tests.
    QLabel* lblText() const { return lblText_; }
    QPlainTextEdit* eText() const { return eText_; }
    QLabel* lblTimer() const { return lblTimer_; }
    QCheckBox* CheckBox() const { return checkBox_; }
    QPushButton* btnHelp() const { return btnHelp_; }
    // btn1 to btn4 (index 0 to 3).
    QPushButton* Button(int index) const { return buttons_[static_cast<std::size_t>(index)]; }
    QLabel* Image(TMsgBoxImages image) const { return images_[static_cast<std::size_t>(image)]; }
    // The buttons that answer Enter and Esc; null when none does.
    QPushButton* EnterButton() const { return enterButton_; }
    QPushButton* EscapeButton() const { return escapeButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window answers Cancel.
    void reject() override;

private:
    enum class Kind { OK, Cancel, Yes, No, All };
    void SetButton(int index, Kind kind);
    void LayOutText();
    void ShowFirstLine();
    void UpdateTimerLabel();

    TMsgBoxButtons FButtons = mbbOK;
    TMsgBoxImages FImages = mbiInfo;
    std::unique_ptr<QTimer> FTimer;
    int FTimerValue = 0;
    Callback FOnCheck;
    Callback FOnTimer;
    QString FText;
    int helpContext_ = 0;

    QWidget* panel1_ = nullptr;
    QFrame* bevel1_ = nullptr;
    QWidget* panel2_ = nullptr;
    std::array<QLabel*, 4> images_{};
    QLabel* lblText_ = nullptr;
    QPlainTextEdit* eText_ = nullptr;
    QLabel* lblTimer_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
    QPushButton* btnHelp_ = nullptr;
    std::array<QPushButton*, 4> buttons_{};
    QPushButton* enterButton_ = nullptr;
    QPushButton* escapeButton_ = nullptr;
};

// A message box without parent with its caption, text, buttons and image.
std::unique_ptr<TdsMessageBox> CreateMessageBox(const QString& Text, const QString& Caption,
                                                TMsgBoxButtons Buttons, TMsgBoxImages Images);

// Shows a message box modally and returns its modal result. The last
// argument is not used.
int ShowMessageBox(const QString& Text, const QString& Caption, TMsgBoxButtons Buttons,
                   TMsgBoxImages Images, int unused = 0);

// A message box "Error" with the OK button and the error image.
void ShowError(const QString& Text);

} // namespace ferro
