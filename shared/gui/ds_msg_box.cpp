/*
 * Builds a fixed-layout message dialog on QDialog. The constructor creates every widget once: four
 * icon labels, a read-only text memo laid over a hidden label, a bevel, and a bottom panel with
 * four button slots, a help button, a timer label and a check box. The setters then only choose
 * what is shown. SetButtons maps a button set onto slots through SetButton, which records the
 * Enter and Esc targets and connects each button to done() with its result code. SetText only
 * stores the text; showEvent lays it out, sizes the form, translates it, centres it and focuses
 * the first visible button. An optional countdown ticks once a second and calls FOnTimer when it
 * reaches zero.
 */
#include "shared/gui/ds_msg_box.h"

#include "shared/gui/ds_translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <atomic>

namespace ferro {

namespace {

// Process-wide switch, read when buttons are set up and when the help button is shown, so a change
// affects only boxes configured after it.
std::atomic<bool> showButtonGlyphs{true};

// The form's measures.
constexpr int kClientWidth = 553;
constexpr int kClientHeight = 118;
constexpr int kPanel2Height = 45;
constexpr int kBevelHeight = 3;
constexpr int kTextLeft = 53;
constexpr int kTextTop = 20;
constexpr int kTextWidth = 474;
constexpr int kButtonWidth = 97;
constexpr int kButtonHeight = 28;
// Left edges of the four button slots: each is one button width plus 6 px after the previous one,
// e.g. 131 + 97 + 6 = 234.
constexpr std::array<int, 4> kButtonLefts = {131, 234, 337, 440};

// Shared by the label and the memo: LayOutText sizes the memo from the label's measured height,
// which only matches if both render the text alike.
QFont TextFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(15);
    return font;
}

// The glyphs of the buttons, drawn here: the style's own dialog-button
// pictures are empty on most desktops.
enum class Glyph { Check, Cross, DoubleCheck, Question };

QIcon ButtonGlyph(Glyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::Check:
        pen.setColor(QColor(0x2e, 0x9a, 0x2e));
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        break;
    case Glyph::DoubleCheck:
        pen.setColor(QColor(0x2e, 0x9a, 0x2e));
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF({QPointF(1, 8.5), QPointF(4, 11.5), QPointF(9, 4)}));
        painter.drawPolyline(QPolygonF({QPointF(6, 8.5), QPointF(9, 11.5), QPointF(15, 4)}));
        break;
    case Glyph::Cross:
        pen.setColor(QColor(0xc8, 0x28, 0x28));
        painter.setPen(pen);
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case Glyph::Question: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1e, 0x5a, 0xb4));
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    // Painting is finished before the pixmap is wrapped in the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

bool ShowButtonGlyphs() {
    return showButtonGlyphs.load();
}

void SetShowButtonGlyphs(bool show) {
    showButtonGlyphs.store(show);
}

TdsMessageBox::TdsMessageBox(QWidget* parent) : QDialog(parent) {
    // A fixed-size dialog with a title, a system menu and a close button, but no minimise or
    // maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont formFont = font();
    formFont.setPixelSize(14);
    setFont(formFont);
    resize(kClientWidth, kClientHeight);
    setMinimumHeight(kClientHeight);

    panel1_ = new QWidget(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    const std::array<QStyle::StandardPixmap, 4> pixmaps = {
        QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
        QStyle::SP_MessageBoxInformation};
    const std::array<const char*, 4> imageNames = {"imgQuestion", "imgWarning", "imgError",
                                                   "imgInfo"};
    // SetImages shows the label whose index equals the TMsgBoxImages value, so this array order
    // decides which picture each value shows.
    for (std::size_t i = 0; i < images_.size(); ++i) {
        QLabel* image = new QLabel(panel1_);
        image->setObjectName(QString::fromLatin1(imageNames[i]));
        image->setGeometry(10, 16, 32, 32);
        image->setPixmap(style()->standardIcon(pixmaps[i]).pixmap(32, 32));
        image->hide();
        images_[i] = image;
    }
    lblText_ = new QLabel(panel1_);
    lblText_->setObjectName(QStringLiteral("lblText"));
    lblText_->setWordWrap(true);
    lblText_->setFont(TextFont());
    lblText_->setGeometry(kTextLeft, kTextTop, kTextWidth, 17);
    eText_ = new QPlainTextEdit(panel1_);
    eText_->setObjectName(QStringLiteral("eText"));
    eText_->setReadOnly(true);
    eText_->setFrameShape(QFrame::NoFrame);
    // Click-only focus keeps initial focus and keyboard handling on the buttons rather than the
    // text.
    eText_->setFocusPolicy(Qt::ClickFocus);
    eText_->setFont(TextFont());
    eText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Lets eventFilter catch Ctrl+A in the memo.
    eText_->installEventFilter(this);
    // The memo takes the place of the label and the button face's colour, so
    // that the text looks like a label but can be selected and copied.
    QPalette memoPalette = eText_->palette();
    memoPalette.setColor(QPalette::Base, palette().color(QPalette::Button));
    eText_->setPalette(memoPalette);
    // The hidden label keeps its role as the measuring tool for LayOutText; only the memo is seen.
    eText_->setGeometry(lblText_->geometry());
    lblText_->hide();

    bevel1_ = new QFrame(this);
    bevel1_->setObjectName(QStringLiteral("Bevel1"));
    bevel1_->setFrameShape(QFrame::HLine);
    bevel1_->setFrameShadow(QFrame::Sunken);

    panel2_ = new QWidget(this);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    lblTimer_ = new QLabel(panel2_);
    lblTimer_->setObjectName(QStringLiteral("lblTimer"));
    lblTimer_->setGeometry(8, 14, 100, 17);
    lblTimer_->hide();
    checkBox_ = new QCheckBox(panel2_);
    checkBox_->setObjectName(QStringLiteral("CheckBox"));
    checkBox_->setGeometry(8, 14, 115, 17);
    checkBox_->hide();
    connect(checkBox_, &QCheckBox::clicked, this, [this] {
        if (FOnCheck)
            FOnCheck(*this);
    });
    btnHelp_ = new QPushButton(panel2_);
    btnHelp_->setObjectName(QStringLiteral("btnHelp"));
    btnHelp_->setGeometry(32, 8, kButtonWidth, kButtonHeight);
    // Without auto-default, QDialog never makes a focused button the default; Enter is resolved in
    // keyPressEvent instead.
    btnHelp_->setAutoDefault(false);
    btnHelp_->hide();
    const std::array<const char*, 4> buttonNames = {"btn1", "btn2", "btn3", "btn4"};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QPushButton* button = new QPushButton(panel2_);
        button->setObjectName(QString::fromLatin1(buttonNames[i]));
        button->setGeometry(kButtonLefts[i], 8, kButtonWidth, kButtonHeight);
        button->setAutoDefault(false);
        button->hide();
        buttons_[i] = button;
    }

    // Gives a new box a valid button set and Esc target before any setter runs.
    SetButtons(mbbOK);
}

TdsMessageBox::~TdsMessageBox() = default;

void TdsMessageBox::SetButton(int index, Kind kind) {
    QPushButton* button = Button(index);
    QString caption;
    Glyph glyph = Glyph::Check;
    int result = mrNone;
    switch (kind) {
    case Kind::OK:
        caption = tr("&OK");
        glyph = Glyph::Check;
        result = mrOk;
        // Enter falls back to the OK or Yes button when no button has focus.
        enterButton_ = button;
        break;
    case Kind::Cancel:
        caption = tr("&Cancel");
        glyph = Glyph::Cross;
        result = mrCancel;
        escapeButton_ = button;
        break;
    case Kind::Yes:
        caption = tr("&Yes");
        glyph = Glyph::Check;
        result = mrYes;
        enterButton_ = button;
        break;
    case Kind::No:
        caption = tr("&No");
        glyph = Glyph::Cross;
        result = mrNo;
        // Esc answers Cancel when the set has both.
        if (escapeButton_ == nullptr)
            escapeButton_ = button;
        break;
    case Kind::All:
        caption = tr("&All");
        glyph = Glyph::DoubleCheck;
        result = mrAll;
        break;
    }
    button->setText(caption);
    button->setIcon(ButtonGlyph(glyph));
    // Removes this dialog's earlier clicked connection, so a slot reused by a later SetButtons
    // call does not also call done() with its old result.
    button->disconnect(this);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    button->show();
}

void TdsMessageBox::SetButtons(TMsgBoxButtons value) {
    FButtons = value;
    // Cleared so the previous set's Enter and Esc targets never carry over into the new set.
    enterButton_ = nullptr;
    escapeButton_ = nullptr;
    for (QPushButton* button : buttons_)
        button->hide();
    switch (value) {
    case mbbOK:
        SetButton(3, Kind::OK);
        // An OK-only box also answers OK to Esc.
        escapeButton_ = Button(3);
        break;
    case mbbOKCancel:
        SetButton(2, Kind::OK);
        SetButton(3, Kind::Cancel);
        break;
    case mbbYesNo:
        SetButton(2, Kind::Yes);
        SetButton(3, Kind::No);
        break;
    case mbbYesNoCancel:
        SetButton(1, Kind::Yes);
        SetButton(3, Kind::Cancel);
        // Cancel is set before No so that No finds escapeButton_ already taken; swapping the two
        // calls would make Esc answer No.
        SetButton(2, Kind::No);
        break;
    case mbbYesNoCancelAll:
        SetButton(0, Kind::Yes);
        SetButton(2, Kind::Cancel);
        SetButton(1, Kind::No);
        SetButton(3, Kind::All);
        break;
    case mbbCancel:
        SetButton(3, Kind::Cancel);
        break;
    case mbbYesNoAll:
        SetButton(1, Kind::Yes);
        SetButton(2, Kind::No);
        SetButton(3, Kind::All);
        break;
    }
    // Strips the icons SetButton just applied, leaving text-only buttons.
    if (!ShowButtonGlyphs()) {
        for (QPushButton* button : buttons_)
            button->setIcon(QIcon());
        btnHelp_->setIcon(QIcon());
    }
}

void TdsMessageBox::SetImages(TMsgBoxImages value) {
    FImages = value;
    for (std::size_t i = 0; i < images_.size(); ++i)
        images_[i]->setVisible(i == static_cast<std::size_t>(value));
}

QString TdsMessageBox::Text() const {
    // The label text is set only in LayOutText, so before the first show this returns the old text
    // rather than the one given to SetText.
    return lblText_->text();
}

void TdsMessageBox::SetText(const QString& value) {
    FText = value;
}

void TdsMessageBox::SetTimer(int milliseconds) {
    // Any running countdown is dropped first, so a zero or negative value simply stops it.
    FTimer.reset();
    if (milliseconds <= 0)
        return;
    FTimerValue = milliseconds;
    FTimer = std::make_unique<QTimer>();
    // Ticks once a second; CountdownTick takes 1000 ms off FTimerValue on each tick.
    FTimer->setInterval(1000);
    connect(FTimer.get(), &QTimer::timeout, this, &TdsMessageBox::CountdownTick);
    FTimer->start();
    UpdateTimerLabel();
    lblTimer_->show();
}

// The timer is stopped during the update and restarted only while time remains, so it stays
// stopped after FOnTimer fires. Example: SetTimer(2500) shows "2 s"; the next tick leaves 1500 and
// shows "1 s"; then 500 shows "0 s"; then -500 shows "0 s" and calls FOnTimer.
void TdsMessageBox::CountdownTick() {
    if (FTimer)
        FTimer->stop();
    FTimerValue -= 1000;
    UpdateTimerLabel();
    if (FTimerValue > 0) {
        if (FTimer)
            FTimer->start();
    } else if (FOnTimer) {
        FOnTimer(*this);
    }
}

void TdsMessageBox::UpdateTimerLabel() {
    // Integer division truncates toward zero: 2500 ms shows "2 s" and -500 shows "0 s".
    lblTimer_->setText(QString::number(FTimerValue / 1000) + QStringLiteral(" s"));
}

// Measures the label at the fixed text width and gives the memo 30 px more. If the memo would
// exceed two thirds of the primary screen's height, both are capped there and the memo gets a
// scroll bar. The form then grows to fit: with a 17 px label, 45 + 17 + 50 = 112 is below 118, so
// the form stays 118 high and panel1 gets 118 - 45 - 3 = 70 px.
void TdsMessageBox::LayOutText() {
    lblText_->setText(FText);
    int labelHeight = lblText_->heightForWidth(kTextWidth);
    // -1 means the label gives no height for a width; its size hint is used then.
    if (labelHeight < 0)
        labelHeight = lblText_->sizeHint().height();
    lblText_->resize(kTextWidth, labelHeight);
    int memoHeight = labelHeight + 30;
    eText_->setPlainText(FText);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Integer arithmetic: a 1080 px screen gives 1080 / 3 * 2 = 720.
    const int twoThirds = screen != nullptr ? screen->geometry().height() / 3 * 2 : 0;
    if (screen != nullptr && memoHeight > twoThirds) {
        labelHeight = twoThirds;
        memoHeight = twoThirds;
        lblText_->resize(kTextWidth, labelHeight);
        eText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        eText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    eText_->setGeometry(kTextLeft, kTextTop, kTextWidth, memoHeight);

    // Starts from the current height, so a box shown again never shrinks below an earlier layout.
    int clientHeight = std::max(height(), kClientHeight);
    if (clientHeight < kPanel2Height + labelHeight + 50)
        clientHeight = kPanel2Height + labelHeight + 50;
    setFixedSize(kClientWidth, clientHeight);
    panel1_->setGeometry(0, 0, kClientWidth, clientHeight - kPanel2Height - kBevelHeight);
    bevel1_->setGeometry(0, clientHeight - kPanel2Height - kBevelHeight, kClientWidth,
                         kBevelHeight);
    panel2_->setGeometry(0, clientHeight - kPanel2Height, kClientWidth, kPanel2Height);
    ShowFirstLine();
}

void TdsMessageBox::ShowFirstLine() {
    // Laying out a wrapped text again at the memo's new width can leave it
    // scrolled down; a tall text opens at its first line.
    eText_->moveCursor(QTextCursor::Start);
    eText_->verticalScrollBar()->setValue(0);
}

// Text layout runs on every show, so text set after construction takes effect. Positioning and
// focus are settled before the base showEvent makes the window visible.
void TdsMessageBox::showEvent(QShowEvent* event) {
    if (QApplication::overrideCursor() != nullptr)
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
    // The help button appears only when a help context is set; it moves to x = 8, over the timer
    // label and check box area.
    if (helpContext_ != 0) {
        btnHelp_->move(8, btnHelp_->y());
        btnHelp_->setText(tr("&Help"));
        if (ShowButtonGlyphs())
            btnHelp_->setIcon(ButtonGlyph(Glyph::Question));
        btnHelp_->show();
    }
    TTranslateRegistry& translate = TTranslateRegistry::Instance();
    translate.TranslateForm(*this);
    LayOutText();
    translate.TranslateComponent(*this);
    translate.TranslateControl(*panel2_);

    // A box without a parent is centred on the primary screen's available area.
    if (parentWidget() == nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    // The first non-hidden slot gets focus, e.g. slot 2 (Yes) for mbbYesNo.
    for (QPushButton* button : buttons_) {
        if (!button->isHidden()) {
            button->setFocus();
            break;
        }
    }
    QDialog::showEvent(event);
    ShowFirstLine();
}

void TdsMessageBox::keyPressEvent(QKeyEvent* event) {
    // Any modifier other than keypad or Shift, e.g. Ctrl+Enter, gets QDialog's default handling
    // instead.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        // Esc is consumed here and never reaches QDialog, so it closes the box only through the
        // escape button and its result.
        if (escapeButton_ != nullptr && !escapeButton_->isHidden())
            escapeButton_->click();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused button wins over enterButton_, so Enter on a focused No answers No.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && focused->isVisible())
            focused->click();
        else if (enterButton_ != nullptr && !enterButton_->isHidden())
            enterButton_->click();
        event->accept();
        return;
    }
    default:
        QDialog::keyPressEvent(event);
    }
}

// Closing the window yields mrCancel, even for sets without a Cancel button.
void TdsMessageBox::reject() {
    done(mrCancel);
}

bool TdsMessageBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eText_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+A selects the whole memo text and is consumed, so the dialog never sees it.
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            eText_->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::unique_ptr<TdsMessageBox> CreateMessageBox(const QString& Text, const QString& Caption,
                                                TMsgBoxButtons Buttons, TMsgBoxImages Images) {
    // Returned configured but not shown; the caller owns it and must exec or show it.
    auto box = std::make_unique<TdsMessageBox>();
    box->setWindowTitle(Caption);
    box->SetText(Text);
    box->SetButtons(Buttons);
    box->SetImages(Images);
    return box;
}

int ShowMessageBox(const QString& Text, const QString& Caption, TMsgBoxButtons Buttons,
                   TMsgBoxImages Images, int /*unused*/) {
    std::unique_ptr<TdsMessageBox> box = CreateMessageBox(Text, Caption, Buttons, Images);
    // Returns the code handed to done(), either a button's result or mrCancel from reject; the box
    // is destroyed on return.
    return box->exec();
}

void ShowError(const QString& Text) {
    ShowMessageBox(Text, QObject::tr("Error"), mbbOK, mbiError, 0);
}

} // namespace ferro
