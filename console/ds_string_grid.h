#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>
#include <functional>

namespace ferro {

// How a column's cells are edited: a plain text box, a text box with an
// ellipsis button, or a drop-down list of picks (8 rows visible).
enum TEditStyle { esSimple, esEllipsis, esPickList };

// A string grid whose column titles are the header and whose rows are the
// data rows, counted from 0. With AutoAdd, moving down from a filled last row
// adds a row and leaving an empty last row drops it; Ctrl+Delete deletes the
// current row.
class TdsStringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TdsStringGrid(QWidget* parent = nullptr);

    bool AutoAdd = false;
    // The ellipsis button of the open cell editor was clicked.
    std::function<void(TdsStringGrid& sender)> OnEditButtonClick;
    // The picks of a column's drop-down list; the list comes empty.
    std::function<void(TdsStringGrid& sender, int column, QStringList& items)> OnGetPickList;
    // The edit style of a column; plain when not set.
    std::function<void(TdsStringGrid& sender, int column, TEditStyle& style)> OnGetEditStyle;

    TEditStyle GetEditStyle(int column);

    // With more than one row: deletes the row, and the row that takes its
    // place becomes current. With one row: empties it.
    void MyDeleteRow(int ARow);
    // Inserts an empty row before ARow (the first row when ARow is below 0);
    // the current row index stays the same.
    void MyInsertRow(int ARow);
    // Moves a row so that it ends at ToIndex.
    void MyMoveRow(int FromIndex, int ToIndex);

    // The text of a cell; empty for a cell without an item.
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    // The current cell's text: that of its open editor, when one is open.
    QString CurrentEditText() const;
    void SetCurrentEditText(const QString& text);
    // Writes the text of an open cell editor into its cell and closes the
    // editor; nothing when no editor is open. Whoever reads the cells to
    // save them calls it first.
    void CommitEdit();

    // For the cell editor.
    void SetOpenEditor(QLineEdit* editor) { openEditor_ = editor; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool RowEmpty(int row) const;

    QPointer<QLineEdit> openEditor_;
};

} // namespace ferro
