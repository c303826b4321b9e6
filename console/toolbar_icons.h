#pragma once

#include <QIcon>

class QStyle;

namespace ferro {

// The pictures of the main window's tool bar.
enum class ToolbarIcon {
    Settings,
    ManageClients,
    EditClient,
    UnregisterClient,
    OpenFolder,
    OpenToTerminalFolder,
    OpenFromTerminalFolder,
    ResetUploads,
    ClearLog,
    Info,
};

// A 24 x 24 picture: the style's standard pictures, with a small arrow drawn
// over the folder for the to-terminal (down) and from-terminal (up) folders.
QIcon MakeToolbarIcon(ToolbarIcon icon, const QStyle& style);

} // namespace ferro
