/*
 * Qt-facing helpers for the console: finding the program folder and its INI file, QString wrappers
 * around the project's std::string INI code, saving and restoring a window's placement as
 * "left|top|right|bottom|maximised" text, splitting delimited text, message-box shortcuts and
 * 1-based bit access. Every string passes to the INI code as UTF-8 through Utf8. Placement goes
 * GetFormPlacement → IniWriteString, under section FormPlacement keyed by the widget's object
 * name. It comes back through IniReadString → SetFormPlacement, which applies the fields one at a
 * time.
 */
#include "console/console_routines.h"

#include "shared/gui/ds_msg_box.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/file_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <exception>

namespace ferro {

namespace {

// QString::toStdString encodes as UTF-8, which is the form the INI code receives for file names,
// sections, keys and values.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

constexpr const char* kFormPlacementSection = "FormPlacement";

} // namespace

QString GetExeFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString GetConsoleIniName(const QString& SubFolder) {
    const QString folder = QString::fromStdString(GetCommonAppDataPath(Utf8(SubFolder)));
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // dot > 0 strips only an extension that follows a non-empty stem, so "console_routines_test"
    // stays whole and a name that starts with "." keeps its dot.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return folder + name + QStringLiteral(".ini");
}

bool IniWriteString(const QString& FileName, const QString& Section, const QString& Key,
                    const QString& Value, mode_t mode) {
    // Any std::exception from the INI code becomes false, for example a value with a line break or
    // a folder that does not exist; other exception types are not caught here.
    try {
        ferro::IniWriteString(Utf8(FileName), Utf8(Section), Utf8(Key), Utf8(Value), mode);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool IniWriteInteger(const QString& FileName, const QString& Section, const QString& Key,
                     std::int32_t Value, mode_t mode) {
    // Numbers are stored as plain decimal text; the bool writer below stores "1" or "0" through
    // the same string writer.
    return IniWriteString(FileName, Section, Key, QString::number(Value), mode);
}

bool IniWriteBool(const QString& FileName, const QString& Section, const QString& Key, bool Value,
                  mode_t mode) {
    return IniWriteString(FileName, Section, Key, Value ? QStringLiteral("1") : QStringLiteral("0"),
                          mode);
}

QString IniReadString(const QString& FileName, const QString& Section, const QString& Key,
                      const QString& Default) {
    return QString::fromStdString(
        ferro::IniReadString(Utf8(FileName), Utf8(Section), Utf8(Key), Utf8(Default)));
}

int IniReadInteger(const QString& FileName, const QString& Section, const QString& Key,
                   int Default) {
    return ferro::IniReadInteger(Utf8(FileName), Utf8(Section), Utf8(Key), Default);
}

QString GetFormPlacement(const QWidget& Form) {
    const QPoint position = Form.pos();
    // Right and bottom are derived from the size, e.g. position 33,44 and size 320 x 240 give
    // "33|44|353|284|0".
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(position.x())
        .arg(position.y())
        .arg(position.x() + Form.width())
        .arg(position.y() + Form.height())
        .arg(Form.isMaximized() ? 1 : 0);
}

void SetFormPlacement(QWidget& Form, const QString& Text) {
    if (Text.isEmpty())
        return;
    QString rest = Text;
    rest.replace(QLatin1Char(';'), QLatin1Char('|'));
    // The next field up to its "|"; false when it is missing or not an integer.
    const auto next = [&rest](int& value) {
        // Each successful call removes the field and its "|" from rest, so the fifth field is left
        // over with no bar after it and is parsed on its own at the end.
        const qsizetype bar = rest.indexOf(QLatin1Char('|'));
        if (bar < 0)
            return false;
        bool ok = false;
        value = rest.left(bar).trimmed().toInt(&ok);
        rest.remove(0, bar + 1);
        return ok;
    };
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the size is 0 x 0, so no position or size passes the range checks
    // below and only the maximised flag can still apply.
    const QSize screenSize = screen != nullptr ? screen->geometry().size() : QSize(0, 0);

    int value = 0;
    if (!next(value))
        return;
    // 0 is not above 0, so a zero left or top keeps the form where it is.
    if (value > 0 && value < screenSize.width())
        Form.move(value, Form.y());
    if (!next(value))
        return;
    if (value > 0 && value < screenSize.height())
        Form.move(Form.x(), value);
    if (!next(value))
        return;
    // Width is right minus the left already applied above, e.g. "10;20;610;420;1" moves to 10,20,
    // sizes 600 x 400 and then maximises.
    const int width = value - Form.x();
    if (width > 0 && width < screenSize.width())
        Form.resize(width, Form.height());
    if (!next(value))
        return;
    const int height = value - Form.y();
    if (height > 0 && height < screenSize.height())
        Form.resize(Form.width(), height);
    bool ok = false;
    // The fifth field is whatever remains; empty or non-numeric text leaves the window state
    // alone, and only 1 adds the maximised flag to the present state.
    const int maximised = rest.trimmed().toInt(&ok);
    if (ok && maximised == 1)
        Form.setWindowState(Form.windowState() | Qt::WindowMaximized);
}

void LoadFormPlacement(QWidget& Form, const QString& IniFile) {
    SetFormPlacement(Form, IniReadString(IniFile, QString::fromLatin1(kFormPlacementSection),
                                         Form.objectName(), QString()));
}

void SaveFormPlacement(const QWidget& Form, const QString& IniFile) {
    IniWriteString(IniFile, QString::fromLatin1(kFormPlacementSection), Form.objectName(),
                   GetFormPlacement(Form));
}

// A field ends at each separator outside quotes; a quote toggles quoting and is skipped only by
// the scan, so it stays in the returned field, e.g. "\"x;y\";z" at index 0 gives "\"x;y\"". An
// unclosed quote runs to the end.
QString ExtractToken(const QString& Text, QChar Separator, int Index, bool Quotes) {
    int field = 0;
    qsizetype start = 0;
    bool inQuotes = false;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        if (Quotes && c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            continue;
        }
        if (c == Separator && !inQuotes) {
            if (field == Index)
                return Text.mid(start, i - start);
            ++field;
            start = i + 1;
        }
    }
    // After the loop, field counts the separators seen, so the text after the last one is field
    // number field; any higher index gives an empty string.
    if (field == Index)
        return Text.mid(start);
    return QString();
}

void ShowInfo(const QString& Text) {
    ShowMessageBox(Text, QObject::tr("Info"), mbbOK, mbiInfo, 0);
}

bool AskYesNo(const QString& Text) {
    return ShowMessageBox(Text, QObject::tr("Question"), mbbYesNo, mbiQuestion, 0) == mrYes;
}

int AskYesNoAll(const QString& Text) {
    return ShowMessageBox(Text, QObject::tr("Question"), mbbYesNoAll, mbiQuestion, 0);
}

bool IsBitSet(std::int32_t Value, int Bit) {
    // The shift is Bit - 1 masked to 0..31: bit 33 gives 32 & 31 = 0, the lowest bit, and bit 0
    // gives -1 as unsigned & 31 = 31, the sign bit.
    const unsigned shift = static_cast<unsigned>(Bit - 1) & 31U;
    return ((static_cast<std::uint32_t>(Value) >> shift) & 1U) != 0;
}

std::int32_t SetBit(std::int32_t Value, int Bit) {
    const unsigned shift = static_cast<unsigned>(Bit - 1) & 31U;
    // The OR is done on unsigned values, so bit 32 yields 0x80000000 without shifting into a
    // signed sign bit.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value) | (1U << shift));
}

} // namespace ferro
