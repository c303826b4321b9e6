/*
 * Qt Test cases for the message box, driven through its public accessors: the captions and modal
 * results of each button set, the Enter and Esc answers, the single visible image, button glyphs,
 * the size and scrolling of short and tall texts, the countdown, Ctrl+A selection, the
 * ShowMessageBox and ShowError helpers, the translation hook, and the help button with the check
 * box. Boxes come from CreateMessageBox. Tests that need a modal loop queue their checks with
 * QTimer::singleShot before calling exec or a helper, so the checks run inside the dialog's own
 * event loop. The global glyph switch is set back to true inside the test that clears it.
 */
#include "shared/gui/ds_msg_box.h"
#include "shared/gui/ds_translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace ferro;

namespace {

// Visible buttons of a box as "caption=result" for btn1 to btn4, "-" for a
// hidden one; the result is read by clicking each button of a fresh box.
QStringList ButtonTable(TMsgBoxButtons buttons) {
    QStringList table;
    for (int i = 0; i < 4; ++i) {
        // A fresh box is made for every index because a click gives the box its result, so each
        // button needs an untouched box.
        auto box = CreateMessageBox(QStringLiteral("text"), QStringLiteral("caption"), buttons,
                                    mbiQuestion);
        QPushButton* button = box->Button(i);
        // Hidden buttons are recorded before any show, so the button set passed to
        // CreateMessageBox alone decides which are hidden.
        if (button->isHidden()) {
            table << QStringLiteral("-");
            continue;
        }
        box->show();
        button->click();
        // The ampersand in a caption marks its mnemonic, so the OK button that answers mrOk reads
        // as "&OK=1".
        table << button->text() + QLatin1Char('=') + QString::number(box->result());
    }
    return table;
}

// The result of a key pressed in a shown box; -1 when the box stays open.
int KeyResult(TMsgBoxButtons buttons, Qt::Key key) {
    auto box =
        CreateMessageBox(QStringLiteral("text"), QStringLiteral("caption"), buttons, mbiQuestion);
    // -1 is no modal result, so a box that the key leaves open keeps it; the return below uses
    // visibility to tell the two cases apart.
    box->setResult(-1);
    box->show();
    // -2 marks a window that was not exposed within 60 seconds, so the comparison fails instead of
    // sending keys to a box that is not shown.
    if (!QTest::qWaitForWindowExposed(box.get(), 60000))
        return -2;
    QTest::keyClick(box.get(), key);
    return box->isVisible() ? -1 : box->result();
}

// The translation test switches the Active flag to show that an inactive translator stops every
// handler call.
class CountingTranslator : public TTranslator {
public:
    bool active = true;
    bool Active() const override { return active; }
};

} // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void buttonSets_data();
    void buttonSets();
    void keys_data();
    void keys();
    void images();
    void glyphs();
    void tallTextScrolls();
    void tallTextOpensAtItsFirstLine_data();
    void tallTextOpensAtItsFirstLine();
    void shortTextKeepsTheFormSize();
    void countdown();
    void countdownRunsOnItsTimer();
    void ctrlASelectsAll();
    void showMessageBoxAndShowError();
    void translationHook();
    void helpButtonAndCheckBox();
};

void MessageBoxTest::buttonSets_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("table");
    // Buttons fill from btn4 leftwards, so btn4 always holds the last button of the set and the
    // unused slots are the leftmost.
    QTest::newRow("OK") << int(mbbOK) << QStringList{"-", "-", "-", "&OK=1"};
    QTest::newRow("OKCancel") << int(mbbOKCancel) << QStringList{"-", "-", "&OK=1", "&Cancel=2"};
    QTest::newRow("YesNo") << int(mbbYesNo) << QStringList{"-", "-", "&Yes=6", "&No=7"};
    QTest::newRow("YesNoCancel") << int(mbbYesNoCancel)
                                 << QStringList{"-", "&Yes=6", "&No=7", "&Cancel=2"};
    QTest::newRow("YesNoCancelAll")
        << int(mbbYesNoCancelAll) << QStringList{"&Yes=6", "&No=7", "&Cancel=2", "&All=12"};
    QTest::newRow("Cancel") << int(mbbCancel) << QStringList{"-", "-", "-", "&Cancel=2"};
    QTest::newRow("YesNoAll") << int(mbbYesNoAll) << QStringList{"-", "&Yes=6", "&No=7", "&All=12"};
}

void MessageBoxTest::buttonSets() {
    QFETCH(int, buttons);
    QFETCH(QStringList, table);
    QCOMPARE(ButtonTable(TMsgBoxButtons(buttons)), table);
}

void MessageBoxTest::keys_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("enter");
    QTest::addColumn<int>("escape");
    // Esc answers Cancel when the set has it; otherwise it answers OK for mbbOK and No for
    // mbbYesNo and mbbYesNoAll. Enter answers the first visible button, so mbbCancel gives 2 for
    // both keys.
    QTest::newRow("OK") << int(mbbOK) << 1 << 1;
    QTest::newRow("OKCancel") << int(mbbOKCancel) << 1 << 2;
    QTest::newRow("YesNo") << int(mbbYesNo) << 6 << 7;
    QTest::newRow("YesNoCancel") << int(mbbYesNoCancel) << 6 << 2;
    QTest::newRow("YesNoCancelAll") << int(mbbYesNoCancelAll) << 6 << 2;
    QTest::newRow("Cancel") << int(mbbCancel) << 2 << 2;
    QTest::newRow("YesNoAll") << int(mbbYesNoAll) << 6 << 7;
}

void MessageBoxTest::keys() {
    QFETCH(int, buttons);
    QFETCH(int, enter);
    QFETCH(int, escape);
    // The focus starts on the first visible button, so Enter answers it.
    QCOMPARE(KeyResult(TMsgBoxButtons(buttons), Qt::Key_Return), enter);
    QCOMPARE(KeyResult(TMsgBoxButtons(buttons), Qt::Key_Escape), escape);
}

void MessageBoxTest::images() {
    auto box = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbOK, mbiError);
    // Setting each image in turn checks that exactly one image label is shown at a time and that
    // this label carries a pixmap.
    for (TMsgBoxImages image : {mbiQuestion, mbiWarning, mbiError, mbiInfo}) {
        box->SetImages(image);
        QCOMPARE(box->Images(), image);
        for (TMsgBoxImages other : {mbiQuestion, mbiWarning, mbiError, mbiInfo})
            QCOMPARE(!box->Image(other)->isHidden(), other == image);
        QVERIFY(!box->Image(image)->pixmap().isNull());
    }
}

void MessageBoxTest::glyphs() {
    QVERIFY(ShowButtonGlyphs());
    auto with =
        CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbYesNoCancelAll, mbiInfo);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!with->Button(i)->icon().isNull());
    // The switch is restored right after the second box is made, before any check can fail and
    // leave later tests with glyphs turned off.
    SetShowButtonGlyphs(false);
    auto without =
        CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbYesNoCancelAll, mbiInfo);
    SetShowButtonGlyphs(true);
    for (int i = 0; i < 4; ++i) {
        QVERIFY(without->Button(i)->icon().isNull());
        QVERIFY(!without->Button(i)->text().isEmpty());
    }
    // The help button loses its glyph too, although it is not one of btn1 to btn4.
    QVERIFY(without->btnHelp()->icon().isNull());
}

void MessageBoxTest::tallTextScrolls() {
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    auto box = CreateMessageBox(lines.join(QLatin1Char('\n')), QStringLiteral("c"), mbbOK, mbiInfo);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get(), 60000));
    // The cap uses integer division first: a 1000-pixel screen gives 1000 / 3 * 2 = 666, not 667,
    // and the box is then expected to be 45 + 666 + 50 = 761 pixels tall.
    const int twoThirds = QGuiApplication::primaryScreen()->geometry().height() / 3 * 2;
    QCOMPARE(box->eText()->height(), twoThirds);
    QCOMPARE(box->lblText()->height(), twoThirds);
    // A capped text keeps its scroll bar on at all times, while a short text has it off, as
    // shortTextKeepsTheFormSize checks.
    QCOMPARE(box->eText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(box->height(), 45 + twoThirds + 50);
    QCOMPARE(box->width(), 553);
    // It opens at its first line.
    QCOMPARE(box->eText()->verticalScrollBar()->value(), 0);
    // The character under the point (2, 2) at the top left of the edit is position 0, so the first
    // line is really in view, not just the scroll bar at 0.
    QCOMPARE(box->eText()->cursorForPosition(QPoint(2, 2)).position(), 0);
    // Text reads back as laid out.
    QCOMPARE(box->Text(), lines.join(QLatin1Char('\n')));
    QCOMPARE(box->eText()->toPlainText(), lines.join(QLatin1Char('\n')));
}

void MessageBoxTest::tallTextOpensAtItsFirstLine_data() {
    QTest::addColumn<QString>("text");
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    QTest::newRow("many lines") << lines.join(QLatin1Char('\n'));
    QStringList words;
    for (int i = 0; i < 1500; ++i)
        words << QStringLiteral("word%1").arg(i);
    QTest::newRow("one long paragraph that wraps") << words.join(QLatin1Char(' '));
    // Three shapes of tall text: many short lines, one paragraph that grows only by wrapping, and
    // two wrapping paragraphs.
    QTest::newRow("paragraphs that wrap")
        << (words.mid(0, 500).join(' ') + "\n" + words.mid(500).join(' '));
}

// A text that needs the scroll bar shows its first line, modal or not.
void MessageBoxTest::tallTextOpensAtItsFirstLine() {
    QFETCH(QString, text);
    auto box = CreateMessageBox(text, QStringLiteral("c"), mbbOK, mbiInfo);
    int value = -1;
    int firstShown = -1;
    // The sample waits 200 ms so that exec has shown and laid out the box; accepting ends the
    // modal loop so that exec returns.
    QTimer::singleShot(200, box.get(), [&] {
        value = box->eText()->verticalScrollBar()->value();
        firstShown = box->eText()->cursorForPosition(QPoint(2, 2)).position();
        box->accept();
    });
    box->exec();
    QCOMPARE(box->eText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(value, 0);
    QCOMPARE(firstShown, 0);
}

void MessageBoxTest::shortTextKeepsTheFormSize() {
    auto box = CreateMessageBox(QStringLiteral("Short."), QStringLiteral("c"), mbbOK, mbiInfo);
    // Text() reads the laid-out text, so it is empty until the first show even though "Short." has
    // already been stored.
    QCOMPARE(box->Text(), QString()); // nothing laid out before the first show
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get(), 60000));
    // 553 by 118 is the box size when the text needs no growth; the edit is 30 pixels taller than
    // the label.
    QCOMPARE(box->size(), QSize(553, 118));
    QCOMPARE(box->eText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(box->eText()->height(), box->lblText()->height() + 30);
    QCOMPARE(box->Text(), QStringLiteral("Short."));
}

void MessageBoxTest::countdown() {
    auto box = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbCancel, mbiInfo);
    int fired = 0;
    box->show();
    // The label shows whole seconds, rounded down: 2500 ms gives "2 s", and each tick takes off
    // 1000 ms, so 1500 gives "1 s" and 500 gives "0 s".
    box->SetTimer(2500);
    QVERIFY(box->lblTimer()->isVisible());
    QCOMPARE(box->lblTimer()->text(), QStringLiteral("2 s"));
    QCOMPARE(box->Timer(), 2500);
    box->CountdownTick();
    QCOMPARE(box->lblTimer()->text(), QStringLiteral("1 s"));
    box->CountdownTick();
    QCOMPARE(box->lblTimer()->text(), QStringLiteral("0 s"));
    // The third tick takes the value to 500 - 1000 = -500.
    box->CountdownTick();
    // Without OnTimer the box stays open.
    QCOMPARE(box->Timer(), -500);
    QVERIFY(box->isVisible());

    // With OnTimer set, a 1500 ms countdown fires it on the second tick, when the value drops from
    // 500 to -500, and not on the first, from 1500 to 500.
    box->SetOnTimer([&fired](TdsMessageBox& self) {
        ++fired;
        self.done(mrCancel);
    });
    box->SetTimer(1500);
    box->CountdownTick();
    QCOMPARE(fired, 0);
    box->CountdownTick();
    QCOMPARE(fired, 1);
    QVERIFY(!box->isVisible());
    // 0 or less stops the countdown.
    box->SetTimer(0);
    QCOMPARE(box->Timer(), -500);
}

void MessageBoxTest::countdownRunsOnItsTimer() {
    auto box = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbOK, mbiInfo);
    bool fired = false;
    box->SetOnTimer([&fired](TdsMessageBox& self) {
        fired = true;
        self.done(mrOk);
    });
    // SetTimer runs from the event loop that exec starts, so the real timer ticks inside the modal
    // dialog; 1200 ms goes to 200 and then to -800, so the countdown ends on the second one-second
    // tick.
    QTimer::singleShot(0, [&box] { box->SetTimer(1200); });
    const int result = box->exec();
    QVERIFY(fired);
    QCOMPARE(result, mrOk);
}

void MessageBoxTest::ctrlASelectsAll() {
    auto box =
        CreateMessageBox(QStringLiteral("Some text to copy"), QStringLiteral("c"), mbbOK, mbiInfo);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get(), 60000));
    box->eText()->setFocus();
    // A plain A neither changes the text nor selects anything; Ctrl+A then selects all of it and
    // leaves the box open.
    QTest::keyClick(box->eText(), Qt::Key_A);
    QVERIFY(!box->eText()->textCursor().hasSelection());
    QCOMPARE(box->eText()->toPlainText(), QStringLiteral("Some text to copy"));
    QTest::keyClick(box->eText(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(box->eText()->textCursor().selectedText(), QStringLiteral("Some text to copy"));
    QVERIFY(box->isVisible());
}

void MessageBoxTest::showMessageBoxAndShowError() {
    // The check is queued before the call because ShowMessageBox runs its own modal loop and
    // returns only when the box closes; the queued lambda then finds the box as the active modal
    // widget.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<TdsMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
        QCOMPARE(box->Text(), QStringLiteral("Body"));
        // Button(3) is btn4, which in mbbYesNoAll is All, so the call returns mrAll (12).
        box->Button(3)->click();
    });
    QCOMPARE(
        ShowMessageBox(QStringLiteral("Body"), QStringLiteral("Title"), mbbYesNoAll, mbiWarning, 0),
        mrAll);

    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<TdsMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
        QCOMPARE(box->Buttons(), mbbOK);
        QCOMPARE(box->Images(), mbiError);
        box->close();
    });
    ShowError(QStringLiteral("Broken"));

    // Closing the window answers Cancel.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    QCOMPARE(ShowMessageBox(QStringLiteral("b"), QStringLiteral("t"), mbbYesNo, mbiQuestion, 0),
             mrCancel);
}

void MessageBoxTest::translationHook() {
    // Nothing is registered and no translator is set: the hook does nothing.
    TTranslateRegistry& registry = TTranslateRegistry::Instance();
    QVERIFY(registry.Translator() == nullptr);

    // A registry with a handler and a translator reaches the form's buttons.
    TTranslateRegistry own;
    CountingTranslator translator;
    QStringList seen;
    // The handler records the object name of each QPushButton that the registry reaches.
    own.RegisterClass(QPushButton::staticMetaObject, [&seen](QObject& component, TTranslator&) {
        seen << component.objectName();
    });
    auto box = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbOK, mbiInfo);
    // No translator is set yet, so TranslateForm returns before calling any handler.
    own.TranslateForm(*box);
    QVERIFY(seen.isEmpty());
    own.SetTranslator(&translator);
    // A translator that is set but inactive stops the calls as well.
    translator.active = false;
    own.TranslateForm(*box);
    QVERIFY(seen.isEmpty());
    translator.active = true;
    own.TranslateForm(*box);
    // The names are sorted because their order is not under test; the hidden btn1 to btn3 of mbbOK
    // and the hidden help button are reached too.
    seen.sort();
    QCOMPARE(seen, (QStringList{"btn1", "btn2", "btn3", "btn4", "btnHelp"}));
}

void MessageBoxTest::helpButtonAndCheckBox() {
    auto box = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbOKCancel, mbiInfo);
    int checks = 0;
    box->SetOnCheck([&checks](TdsMessageBox&) { ++checks; });
    // A help context other than 0 shows the help button, which the test expects at x = 8.
    box->SetHelpContext(12);
    box->CheckBox()->setText(QStringLiteral("Do not ask again"));
    box->CheckBox()->show();
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get(), 60000));
    QVERIFY(box->btnHelp()->isVisible());
    QCOMPARE(box->btnHelp()->text(), QStringLiteral("&Help"));
    QCOMPARE(box->btnHelp()->x(), 8);
    // The one click both checks the box and calls OnCheck once.
    QTest::mouseClick(box->CheckBox(), Qt::LeftButton);
    QCOMPARE(checks, 1);
    QVERIFY(box->CheckBox()->isChecked());
    // The help button gives no modal result.
    box->btnHelp()->click();
    QVERIFY(box->isVisible());

    // With help context 0 the help button stays hidden even after show.
    auto plain = CreateMessageBox(QStringLiteral("t"), QStringLiteral("c"), mbbOK, mbiInfo);
    plain->show();
    QVERIFY(plain->btnHelp()->isHidden());
}

QTEST_MAIN(MessageBoxTest)
#include "ds_msg_box_test.moc"
