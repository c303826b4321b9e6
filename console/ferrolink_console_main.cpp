// FerrolinkConsole: the administrator's desktop program.
#include "console/console_routines.h"
#include "console/main_window.h"
#include "console/single_instance.h"
#include "shared/gui/ds_msg_box.h"

#include <QApplication>
#include <exception>

// A true result from the single-instance check ends this copy with 0 before any window is made; an
// exception from the check shows its text in an error box and ends with 1.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FerrolinkConsole"));
    ferro::SetShowButtonGlyphs(false);

    ferro::SingleInstance instance;
    try {
        if (ferro::HandOverToFirstInstance(instance,
                                           QString::fromLatin1(ferro::kConsoleInstanceName),
                                           [](const QString& text) { ferro::ShowInfo(text); }))
            return 0;
    } catch (const std::exception& error) {
        ferro::ShowError(QString::fromStdString(error.what()));
        return 1;
    }

    ferro::TFerrolinkConsoleForm form;
    // A later activation reported to this instance brings the form forward; the form lives until
    // exec returns, so the captured reference outlives every call.
    instance.SetOnActivate([&form] { ferro::BringWindowForward(form); });
    form.FormShow();
    form.show();
    return QApplication::exec();
}
