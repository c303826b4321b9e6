/*
 * Turns a failed program run into a short message. ProgramReason normalises the raw output: line
 * endings are unified, tabs become spaces, other control characters are dropped and blank lines
 * removed. It then keeps only the last kReasonLines lines and the last kReasonChars characters,
 * adding an ellipsis line when it cuts. ProgramFailure picks a description of how the run ended
 * and appends that reason; for a clean exit it returns an empty string.
 */
#include "console/program_report.h"

#include <QCoreApplication>
#include <QStringList>

namespace ferro {

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("ProgramReport", text);
}

} // namespace

QString ProgramReason(std::string_view output) {
    QString text = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size()));
    // CRLF pairs are collapsed first so each counts as one line break; any remaining lone "\r"
    // becomes "\n" in the loop.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            clean += QLatin1Char('\n');
        else if (c == QLatin1Char('\t'))
            clean += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control)
            clean += c;
    }
    QStringList lines;
    for (const QString& line : clean.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    const QString more = QStringLiteral("\u2026");
    bool cut = false;
    // The last lines are kept because the end of the output usually says why the program stopped.
    if (lines.size() > kReasonLines) {
        lines = lines.mid(lines.size() - kReasonLines);
        cut = true;
    }
    QString reason = lines.join(QLatin1Char('\n'));
    if (reason.size() > kReasonChars) {
        reason = reason.right(kReasonChars);
        // Start at a whole line where one starts within the kept part.
        const qsizetype lineStart = reason.indexOf(QLatin1Char('\n'));
        if (lineStart >= 0 && lineStart + 1 < reason.size())
            reason = reason.mid(lineStart + 1);
        cut = true;
    }
    return cut ? more + QLatin1Char('\n') + reason : reason;
}

QString ProgramFailure(const QString& command, const ProgramOutput& result,
                       std::chrono::milliseconds timeLimit) {
    QString ending;
    // A timeout is checked first, so a program that was stopped is reported as timed out whatever
    // its exit code. The time limit is truncated to whole seconds, so 1500 ms shows as 1.
    if (result.timedOut)
        ending = Tr("did not end within %1 seconds and was stopped")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count());
    else if (result.exitCode < 0)
        ending = Tr("was ended by a signal");
    else if (result.exitCode != 0)
        ending = Tr("ended with exit code %1").arg(result.exitCode);
    else
        return QString();
    const QString reason = ProgramReason(result.output);
    const QString head = QStringLiteral("\"%1\" %2").arg(command, ending);
    return reason.isEmpty() ? head + QLatin1Char('.') : head + QStringLiteral(":\n") + reason;
}

} // namespace ferro
