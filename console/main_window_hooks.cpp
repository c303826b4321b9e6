// The tool-bar actions that open the settings dialog, the client program
// store and the about box, and the service state in the banner. They are
// placeholders until those dialogs and the service control join the console.
#include "console/main_window.h"

namespace ferro {

void TFerrolinkConsoleForm::acSettingsExecute() {}

void TFerrolinkConsoleForm::acManageClientsExecute() {}

void TFerrolinkConsoleForm::acInfoExecute() {}

void TFerrolinkConsoleForm::ShowServerStatus() {
    SetBanner(QString(), QString(), {});
}

} // namespace ferro
