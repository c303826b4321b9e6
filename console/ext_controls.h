#pragma once

#include <QSplitter>
#include <QSplitterHandle>

namespace ferro {

// The handle of TSplitter: filled with the splitter's colour, with a grip of
// five 2 x 2 dots, 3 pixels apart, centred in the bar (a column of dots for
// a vertical bar, a row for a horizontal one).
class TSplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    TSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A splitter whose handles paint a dotted grip; 3 pixels wide and resizing
// live.
class TSplitter : public QSplitter {
    Q_OBJECT

public:
    explicit TSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The first dot's top-left corner and the step to the next dot, for a
    // handle of that client rectangle (left, top, right, bottom inclusive as
    // QRect gives them).
    static void GripDots(const QRect& client, Qt::Orientation handleOrientation, QPoint& first,
                         QPoint& step);

protected:
    QSplitterHandle* createHandle() override;
};

} // namespace ferro
