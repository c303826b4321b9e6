// What the console says of a program that failed.
#include "console/program_report.h"

#include <QTest>

using namespace ferro;
using namespace std::chrono_literals;

class ProgramReportTest : public QObject {
    Q_OBJECT

private slots:
    void reason_data();
    void reason();
    void longOutputKeepsItsEnd();
    void failure_data();
    void failure();
};

void ProgramReportTest::reason_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing") << QByteArray() << QString();
    QTest::newRow("blanks only") << QByteArray(" \r\n\t\n") << QString();
    QTest::newRow("one line") << QByteArray("Ferrolink: Operation not permitted\n")
                              << QString("Ferrolink: Operation not permitted");
    QTest::newRow("line ends, blank lines, tabs")
        << QByteArray("first\r\n\r\n\tsecond  \rthird\n\n") << QString("first\nsecond\nthird");
    static const char controls[] = "\x1b[31mred\x1b[0m\x07 text\0end";
    QTest::newRow("control characters dropped")
        << QByteArray(controls, sizeof controls - 1) << QString("[31mred[0m textend");
    QTest::newRow("UTF-8 path") << QByteArray("cannot open \"/srv/Ab\xc3\xa7/x\"")
                                << QString::fromUtf8("cannot open \"/srv/Abç/x\"");
}

void ProgramReportTest::reason() {
    QFETCH(QByteArray, output);
    QFETCH(QString, reason);
    QCOMPARE(ProgramReason(std::string_view(output.constData(), output.size())), reason);
}

void ProgramReportTest::longOutputKeepsItsEnd() {
    // Many lines: the last ones, after "…".
    std::string lines;
    for (int i = 1; i <= 20; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const QString kept = ProgramReason(lines);
    QVERIFY2(kept.startsWith(QString::fromUtf8("…\nline 13\n")), qPrintable(kept));
    QVERIFY(kept.endsWith("\nline 20"));
    QCOMPARE(kept.count('\n'), kReasonLines);

    // Long lines: at most kReasonChars of the end, from a line's start.
    const std::string wide = std::string(500, 'a') + "\n" + std::string(500, 'b') + "\n" +
                             std::string(300, 'c') + "\nthe cause";
    const QString end = ProgramReason(wide);
    QCOMPARE(end, QString::fromUtf8("…\n") + QString(300, 'c') + "\nthe cause");

    // One endless line: its end.
    const QString tail = ProgramReason(std::string(5000, 'x') + "why");
    QCOMPARE(tail.size(), 2 + kReasonChars);
    QVERIFY(tail.endsWith("xxwhy"));
}

void ProgramReportTest::failure_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("text");
    QTest::newRow("success says nothing") << 0 << false << QByteArray("chatter") << QString();
    QTest::newRow("exit code with its reason")
        << 1 << false << QByteArray("Ferrolink: cannot write\n")
        << QString("\"/opt/Ferrolink /install\" ended with exit code 1:\nFerrolink: cannot write");
    QTest::newRow("exit code, silent")
        << 3 << false << QByteArray()
        << QString("\"/opt/Ferrolink /install\" ended with exit code 3.");
    QTest::newRow("signal") << -1 << false << QByteArray("half")
                            << QString("\"/opt/Ferrolink /install\" was ended by a signal:\nhalf");
    QTest::newRow("time limit")
        << -1 << true << QByteArray()
        << QString("\"/opt/Ferrolink /install\" did not end within 60 seconds and was stopped.");
}

void ProgramReportTest::failure() {
    QFETCH(int, exitCode);
    QFETCH(bool, timedOut);
    QFETCH(QByteArray, output);
    QFETCH(QString, text);
    ProgramOutput result;
    result.exitCode = exitCode;
    result.timedOut = timedOut;
    result.output = output.toStdString();
    QCOMPARE(ProgramFailure("/opt/Ferrolink /install", result, 60s), text);
}

QTEST_MAIN(ProgramReportTest)
#include "program_report_test.moc"
