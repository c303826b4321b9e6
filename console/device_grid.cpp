/*
 * Loads the rows of the `clients` table, formats their cells and serves them to Qt views through
 * DeviceGridModel. QueryDevices reads the sorted rows. SetRows stores them together with the limit
 * from OldContactLimit. data() then builds each cell for the requested role: text from
 * StatusCellText or FieldDisplayText, the platform badge from PlatformImageIndex and PlatformIcon,
 * and red text from IsContactOld. The model holds only the rows and the limit, and it replaces
 * both at once.
 */
#include "console/device_grid.h"

#include "console/console_routines.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <stdexcept>

namespace ferro {

QString StatusCellText(const DeviceRow& row) {
    // A row with no ClientId is treated as free, and its status cell stays empty whatever its bits
    // are.
    if (FieldText(row.ClientId).empty())
        return QString();
    const std::int32_t status = StatusValue(row);
    // Zero reads "ok". Otherwise each set reload bit adds its name, so both bits give "Pending
    // (app, client)". A nonzero status with neither bit set gives "Pending ()".
    if (status == 0)
        return QStringLiteral("ok");
    QStringList pending;
    if (IsBitSet(status, kReloadAppBit))
        pending << QStringLiteral("app");
    if (IsBitSet(status, kReloadClientBit))
        pending << QStringLiteral("client");
    return QStringLiteral("Pending (") + pending.join(QStringLiteral(", ")) + QStringLiteral(")");
}

int PlatformImageIndex(const std::optional<std::string>& clientType) {
    const std::string type = FieldText(clientType);
    // The comparisons below are exact, so letter case matters.
    if (type.empty())
        return -1;
    if (type == "android")
        return 1;
    if (type == "iOS")
        return 2;
    if (type == "WP")
        return 3;
    if (type == "win")
        return 4;
    if (type == "CE")
        return 5;
    // Any other non-empty type gets index 0, the "?" badge.
    return 0;
}

QIcon PlatformIcon(int index) {
    // -1 from an empty type and any out-of-range index give a null icon, so the platform cell
    // shows nothing.
    if (index < 0 || index > 5)
        return QIcon();
    // Badges of our own: a coloured square with the platform's letter.
    struct Badge {
        QColor colour;
        const char* letter;
    };
    // The badge positions match the indices returned by PlatformImageIndex.
    static const std::array<Badge, 6> badges = {{
        {QColor(0x80, 0x80, 0x80), "?"},
        {QColor(0x3d, 0xa8, 0x5c), "A"},
        {QColor(0x44, 0x44, 0x44), "i"},
        {QColor(0x68, 0x21, 0x7a), "P"},
        {QColor(0x00, 0x78, 0xd7), "W"},
        {QColor(0xd0, 0x6a, 0x00), "C"},
    }};
    const Badge& badge = badges[static_cast<std::size_t>(index)];
    QPixmap pixmap(16, 16);
    // The pixmap is filled transparent so the corners outside the rounded square stay clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge.colour);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(badge.letter));
    // The painter is ended before the pixmap is handed to QIcon.
    painter.end();
    return QIcon(pixmap);
}

std::string OldContactLimit(TDateTime now) {
    // floor drops the time of day, so every call within the same day returns the same limit.
    const TDateTime day = std::floor(now) - 60;
    return FormatSortableDateTime(day);
}

bool IsContactOld(const std::optional<std::string>& lastContact, const std::string& limit) {
    const std::string text = FieldText(lastContact);
    // A plain string comparison works because both sides use the sortable date format. An empty
    // LastContact is never old.
    return !text.empty() && text < limit;
}

std::vector<DeviceRow> QueryDevices(DeviceRegister& deviceRegister, const std::string& sortField) {
    // The sort field is spliced into the SQL text, so only "Id" or a grid column's field is
    // accepted.
    bool known = sortField == "Id";
    for (const GridColumn& column : kGridColumns)
        known = known || sortField == column.field;
    if (!known)
        throw std::invalid_argument("Unknown sort field " + sortField);
    // The field name is one of ours; nothing from outside enters the text.
    SqliteStatement statement = deviceRegister.Database().Prepare(
        "SELECT clients.*, CASE " + sortField +
        " WHEN '' THEN 2 ELSE 1 END AS mysort FROM clients ORDER BY mysort, Id");
    std::vector<DeviceRow> rows;
    while (statement.Step())
        rows.push_back(ReadDeviceRow(statement));
    return rows;
}

// Column numbers follow the order of kGridColumns.
QString FieldDisplayText(const DeviceRow& row, int column) {
    const auto text = [](const std::optional<std::string>& value) {
        return QString::fromStdString(FieldText(value));
    };
    switch (column) {
    case 0:
        return text(row.ClientId);
    case 1:
        return text(row.ClientType);
    case 2:
        return text(row.ClientName);
    case 3:
        return text(row.ClientGroup);
    case 4:
        return text(row.ClientVersion);
    case 5:
        return text(row.LastContact);
    case 6:
        return text(row.AppPath);
    case 7:
        return text(row.ToTerminalPath);
    case 8:
        return text(row.FromTerminalPath);
    case 9:
        return text(row.ClientMsg);
    case 10:
        // This uses StatusText, not StatusCellText, so the status tooltip differs from the cell's
        // display text.
        return QString::fromStdString(StatusText(row));
    default:
        return QString();
    }
}

void DeviceGridModel::SetRows(std::vector<DeviceRow> rows, std::string oldContactLimit) {
    // The reset brackets the swap so views drop every index they hold and reread all rows.
    beginResetModel();
    rows_ = std::move(rows);
    oldContactLimit_ = std::move(oldContactLimit);
    endResetModel();
}

// A linear search that returns the first row with the Id.
int DeviceGridModel::RowOfId(std::int64_t id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Id == id)
            return static_cast<int>(i);
    }
    return -1;
}

int DeviceGridModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kGridColumns.size());
}

QVariant DeviceGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DeviceRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // The platform column shows only its icon, and its text appears in the tooltip.
        if (column == kPlatformColumn)
            return {};
        if (column == kStatusColumn)
            return StatusCellText(row);
        return FieldDisplayText(row, column);
    case Qt::DecorationRole:
        if (column == kPlatformColumn)
            return PlatformIcon(PlatformImageIndex(row.ClientType));
        return {};
    case Qt::ToolTipRole: {
        // Every column, including platform and status, gets its field text as a tooltip; an empty
        // text gives no tooltip.
        const QString text = FieldDisplayText(row, column);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::ForegroundRole:
        // The whole row turns red, not just the contact cell.
        if (IsContactOld(row.LastContact, oldContactLimit_))
            return QBrush(Qt::red);
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant DeviceGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return section + 1;
        return {};
    }
    if (section < 0 || section >= columnCount())
        return {};
    // The column title doubles as the header tooltip.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromLatin1(kGridColumns[static_cast<std::size_t>(section)].title);
    return {};
}

} // namespace ferro
