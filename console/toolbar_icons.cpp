/*
 * Builds the main window's toolbar icons from the given style's standard pictures at 24 x 24. The
 * two terminal-folder icons are the style's folder picture with a green arrow painted over it.
 */
#include "console/toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace ferro {

namespace {

// Every coordinate in FolderWithArrow assumes this 24-pixel square.
constexpr int kSize = 24;

QPixmap Standard(const QStyle& style, QStyle::StandardPixmap pixmap) {
    return style.standardIcon(pixmap).pixmap(kSize, kSize);
}

// A folder with a green arrow in its lower right corner.
QPixmap FolderWithArrow(const QStyle& style, bool down) {
    QPixmap pixmap = Standard(style, QStyle::SP_DirIcon);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    if (down) {
        // Down arrow: the shaft spans x 13 to 19 from y 11 to 16, then the head widens to x 10 to
        // 22 and meets at (16, 23) on the bottom edge.
        arrow.moveTo(13, 11);
        arrow.lineTo(19, 11);
        arrow.lineTo(19, 16);
        arrow.lineTo(22, 16);
        arrow.lineTo(16, 23);
        arrow.lineTo(10, 16);
        arrow.lineTo(13, 16);
    } else {
        // Up arrow: the tip is at (16, 10), the head spans x 10 to 22 at y 17, and the shaft spans
        // x 13 to 19 down to y 23.
        arrow.moveTo(16, 10);
        arrow.lineTo(22, 17);
        arrow.lineTo(19, 17);
        arrow.lineTo(19, 23);
        arrow.lineTo(13, 23);
        arrow.lineTo(13, 17);
        arrow.lineTo(10, 17);
    }
    // Closing joins the last point to the first, so the outline and the fill form one shape.
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0x1e, 0x6b, 0x1e), 1));
    painter.setBrush(QColor(0x3c, 0xb0, 0x3c));
    painter.drawPath(arrow);
    return pixmap;
}

} // namespace

QIcon MakeToolbarIcon(ToolbarIcon icon, const QStyle& style) {
    switch (icon) {
    case ToolbarIcon::Settings:
        return QIcon(Standard(style, QStyle::SP_FileDialogDetailedView));
    case ToolbarIcon::ManageClients:
        return QIcon(Standard(style, QStyle::SP_ComputerIcon));
    case ToolbarIcon::EditClient:
        return QIcon(Standard(style, QStyle::SP_FileDialogContentsView));
    case ToolbarIcon::UnregisterClient:
        return QIcon(Standard(style, QStyle::SP_TrashIcon));
    case ToolbarIcon::OpenFolder:
        return QIcon(Standard(style, QStyle::SP_DirOpenIcon));
    case ToolbarIcon::OpenToTerminalFolder:
        return QIcon(FolderWithArrow(style, true));
    case ToolbarIcon::OpenFromTerminalFolder:
        return QIcon(FolderWithArrow(style, false));
    case ToolbarIcon::ResetUploads:
        return QIcon(Standard(style, QStyle::SP_BrowserReload));
    case ToolbarIcon::ClearLog:
        return QIcon(Standard(style, QStyle::SP_DialogResetButton));
    case ToolbarIcon::Info:
        return QIcon(Standard(style, QStyle::SP_MessageBoxInformation));
    }
    // Reached only for a value outside the enumerators; the result is then an empty icon.
    return QIcon();
}

} // namespace ferro
