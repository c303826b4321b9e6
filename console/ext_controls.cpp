/*
 * A splitter with thin, non-collapsing panes whose handles draw a five-dot grip. TSplitter
 * overrides createHandle so every handle is a TSplitterHandle. Each handle's paintEvent asks
 * GripDots where the first dot goes and how far apart the dots are, which depends on the
 * orientation.
 */
#include "console/ext_controls.h"

#include <QPainter>
#include <QPalette>

namespace ferro {

TSplitterHandle::TSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

void TSplitterHandle::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, palette().color(QPalette::Window));
    QPoint dot;
    QPoint step;
    TSplitter::GripDots(client, orientation(), dot, step);
    const QColor highlight = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    for (int i = 0; i < 5; ++i) {
        // Each dot is a 2x2 light square with a 1x1 dark pixel at its top-left corner.
        painter.fillRect(QRect(dot, QSize(2, 2)), highlight);
        painter.fillRect(QRect(dot, QSize(1, 1)), shadow);
        dot += step;
    }
}

TSplitter::TSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(3);
    setOpaqueResize(true);
    // Panes cannot be dragged down to zero size.
    setChildrenCollapsible(false);
}

// For a 3x100 vertical handle (left 0, right 2, top 0, bottom 99), the centre is (1, 50), the step
// is (0, 3) and the first dot is (1, 44), so the dots sit at y 44, 47, 50, 53 and 56.
void TSplitter::GripDots(const QRect& client, Qt::Orientation handleOrientation, QPoint& first,
                         QPoint& step) {
    // Halves rounded toward zero.
    const QPoint centre((client.left() + client.right() + 1) / 2,
                        (client.top() + client.bottom() + 1) / 2);
    // A splitter of horizontal orientation lays its widgets side by side:
    // its handles are vertical bars, and their dots form a column.
    step = handleOrientation == Qt::Horizontal ? QPoint(0, 3) : QPoint(3, 0);
    first = centre - 2 * step;
}

QSplitterHandle* TSplitter::createHandle() {
    return new TSplitterHandle(orientation(), this);
}

} // namespace ferro
