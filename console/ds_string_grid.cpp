/*
 * A QTableWidget whose cell editors depend on each column's edit style, plus helpers that add,
 * delete and move rows. EditStyleDelegate asks the grid's GetEditStyle for every new editor and
 * hands that editor's line edit to SetOpenEditor. CurrentEditText and SetCurrentEditText then
 * reach the text being typed while a cell is open. Cells without an item read as empty, and
 * SetCell creates items on demand. keyPressEvent adds the AutoAdd behaviour and Ctrl+Delete on top
 * of the base key handling.
 */
#include "console/ds_string_grid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace ferro {

namespace {

// A text box with an ellipsis button at its right end.
class EllipsisEditor : public QWidget {
public:
    EllipsisEditor(QWidget* parent, TdsStringGrid& grid) : QWidget(parent) {
        // The editor paints its own background so the cell text beneath does not show through.
        setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("EditButton"));
        button->setText(QStringLiteral("..."));
        // The button takes no focus, so clicking it leaves the focus in the text box.
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(edit, 1);
        layout->addWidget(button);
        setFocusProxy(edit);
        // The button has no handler of its own; a click only forwards to the grid's
        // OnEditButtonClick, if one is set.
        QObject::connect(button, &QToolButton::clicked, this, [&grid] {
            if (grid.OnEditButtonClick)
                grid.OnEditButtonClick(grid);
        });
    }
    QLineEdit* edit = nullptr;
};

// Creates the cell editor of each column's edit style.
class EditStyleDelegate : public QStyledItemDelegate {
public:
    explicit EditStyleDelegate(TdsStringGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // The style is asked again for every editor, so it can change between edits.
        switch (grid_.GetEditStyle(index.column())) {
        case esEllipsis: {
            auto* editor = new EllipsisEditor(parent, grid_);
            // The inner text box is recorded, not the wrapper, so the grid can read and write the
            // typed text.
            grid_.SetOpenEditor(editor->edit);
            return editor;
        }
        case esPickList: {
            auto* editor = new QComboBox(parent);
            // Editable, so text not in the picks can still be typed.
            editor->setEditable(true);
            editor->setMaxVisibleItems(8);
            QStringList items;
            // The list starts empty and is filled only by the handler.
            if (grid_.OnGetPickList)
                grid_.OnGetPickList(grid_, index.column(), items);
            editor->addItems(items);
            grid_.SetOpenEditor(editor->lineEdit());
            return editor;
        }
        case esSimple:
            break;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // qobject_cast gives null if the default editor is not a QLineEdit, which clears the
        // recorded editor.
        grid_.SetOpenEditor(qobject_cast<QLineEdit*>(editor));
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString text = index.data(Qt::EditRole).toString();
        // dynamic_cast is needed because EllipsisEditor has no Q_OBJECT, so qobject_cast cannot
        // recognise it.
        if (auto* ellipsis = dynamic_cast<EllipsisEditor*>(editor))
            ellipsis->edit->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setEditText(text);
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* ellipsis = dynamic_cast<EllipsisEditor*>(editor))
            model->setData(index, ellipsis->edit->text());
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            model->setData(index, combo->currentText());
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TdsStringGrid& grid_;
};

} // namespace

TdsStringGrid::TdsStringGrid(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new EditStyleDelegate(*this));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    // AnyKeyPressed lets typing start an edit on the current cell.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(true);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
}

TEditStyle TdsStringGrid::GetEditStyle(int column) {
    // Without an OnGetEditStyle handler, every column is plain.
    TEditStyle style = esSimple;
    if (OnGetEditStyle)
        OnGetEditStyle(*this, column, style);
    return style;
}

QString TdsStringGrid::Cell(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

void TdsStringGrid::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr)
        setItem(row, column, new QTableWidgetItem(text));
    else
        cell->setText(text);
}

QString TdsStringGrid::CurrentEditText() const {
    // The QPointer becomes null once the editor is destroyed, and the state check keeps a leftover
    // pointer from being used outside an edit.
    if (openEditor_ && state() == QAbstractItemView::EditingState)
        return openEditor_->text();
    // With no current cell, item(-1, -1) is null, so the result is empty.
    return Cell(currentRow(), currentColumn());
}

void TdsStringGrid::SetCurrentEditText(const QString& text) {
    if (openEditor_ && state() == QAbstractItemView::EditingState)
        openEditor_->setText(text);
    else if (currentRow() >= 0 && currentColumn() >= 0)
        SetCell(currentRow(), currentColumn(), text);
}

void TdsStringGrid::CommitEdit() {
    if (state() != QAbstractItemView::EditingState)
        return;
    // indexWidget returns the open editor of the current cell.
    QWidget* editor = indexWidget(currentIndex());
    if (editor == nullptr)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TdsStringGrid::RowEmpty(int row) const {
    for (int column = 0; column < columnCount(); ++column)
        if (!Cell(row, column).isEmpty())
            return false;
    return true;
}

void TdsStringGrid::MyDeleteRow(int ARow) {
    if (ARow < 0 || ARow >= rowCount())
        return;
    // At least one row is always kept.
    if (rowCount() > 1) {
        // The column is read before the removal; with no current column, column 0 is used.
        const int column = std::max(currentColumn(), 0);
        removeRow(ARow);
        // For example, deleting row 1 of 3 makes the former row 2 current at index 1. When the
        // last row is deleted, the current cell is left to Qt.
        if (ARow < rowCount())
            setCurrentCell(ARow, column);
    } else {
        for (int column = 0; column < columnCount(); ++column)
            SetCell(ARow, column, QString());
    }
}

void TdsStringGrid::MyInsertRow(int ARow) {
    const int remembered = currentRow();
    const int column = std::max(currentColumn(), 0);
    // Out-of-range positions are clamped: -1 inserts first, and anything past the end appends.
    ARow = std::clamp(ARow, 0, rowCount());
    insertRow(ARow);
    // The index is restored, not the row. With row 2 current, an insert at 0 leaves index 2
    // current, which now holds the former row 1.
    if (remembered >= 0)
        setCurrentCell(remembered, column);
}

void TdsStringGrid::MyMoveRow(int FromIndex, int ToIndex) {
    if (FromIndex < 0 || FromIndex >= rowCount() || ToIndex < 0 || ToIndex >= rowCount() ||
        FromIndex == ToIndex)
        return;
    // Only the texts travel with the row; other item data is not kept.
    QStringList texts;
    for (int column = 0; column < columnCount(); ++column)
        texts << Cell(FromIndex, column);
    removeRow(FromIndex);
    // ToIndex counts after the removal. Moving 0 to 2 in four rows removes row 0 and inserts at 2
    // of the remaining three, so the row ends at index 2.
    insertRow(ToIndex);
    for (int column = 0; column < columnCount(); ++column)
        SetCell(ToIndex, column, texts[column]);
}

void TdsStringGrid::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool ctrlDelete = key == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier);
    // The row is added before the base handler runs, so the same Down press moves into it.
    if (AutoAdd && key == Qt::Key_Down && currentRow() == rowCount() - 1 &&
        !RowEmpty(rowCount() - 1))
        insertRow(rowCount());
    // Ctrl+Delete is kept from the base handler and handled below instead.
    if (!ctrlDelete)
        QTableWidget::keyPressEvent(event);
    // After any key except Down moves the cursor off the last row, an empty last row is dropped,
    // as long as more than one row remains.
    if (AutoAdd && key != Qt::Key_Down && currentRow() >= 0 && currentRow() < rowCount() - 1 &&
        rowCount() > 1 && RowEmpty(rowCount() - 1))
        removeRow(rowCount() - 1);
    if (ctrlDelete) {
        MyDeleteRow(currentRow());
        event->accept();
    }
}

} // namespace ferro
