#pragma once

#include "shared/register/device_register.h"
#include "shared/text/date_time.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ferro {

// One column of the device grid: the field of table `clients`, the title and
// the width it has until the settings file says otherwise.
struct GridColumn {
    const char* field;
    const char* title;
    int width;
};

inline constexpr std::array<GridColumn, 11> kGridColumns = {{
    {"ClientId", "Client id", 85},
    {"ClientType", "Platform", 58},
    {"ClientName", "Client name", 105},
    {"ClientGroup", "Group", 80},
    {"ClientVersion", "Version", 58},
    {"LastContact", "Last contact", 135},
    {"AppPath", "App path", 100},
    {"ToTerminalPath", "To terminal path", 105},
    {"FromTerminalPath", "From terminal path", 105},
    {"ClientMsg", "Client message", 80},
    {"Status", "Status", 135},
}};

inline constexpr int kPlatformColumn = 1;
inline constexpr int kStatusColumn = 10;

// The text of the Status cell: empty for a free row, "ok" for no bits,
// else "Pending (" + "app" and/or "client" joined by ", " + ")".
QString StatusCellText(const DeviceRow& row);

// The platform icon's index by ClientType, letter case counting: empty or
// null: -1 (no icon); "android" 1, "iOS" 2, "WP" 3, "win" 4, "CE" 5; any
// other value 0.
int PlatformImageIndex(const std::optional<std::string>& clientType);

// The icon of an index of PlatformImageIndex (16 x 16); a null icon for -1.
QIcon PlatformIcon(int index);

// The earliest last contact that is not shown in red: today's midnight
// minus 60 days, as LastContact stores it ("yyyy-mm-dd 00:00:00").
std::string OldContactLimit(TDateTime now);

// Whether a row is painted red: LastContact is not empty and lies before
// the limit of OldContactLimit.
bool IsContactOld(const std::optional<std::string>& lastContact, const std::string& limit);

// Every row of the register for the grid: the rows whose sort field is not
// the empty string (null included) first, then those where it is, each
// group in Id order. sortField must be the field of a grid column (or "Id");
// any other name throws std::invalid_argument.
std::vector<DeviceRow> QueryDevices(DeviceRegister& deviceRegister, const std::string& sortField);

// The text of a field of a row (null as empty text).
QString FieldDisplayText(const DeviceRow& row, int column);

// The rows of the device grid.
class DeviceGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row; rows whose LastContact lies before oldContactLimit
    // are painted red.
    void SetRows(std::vector<DeviceRow> rows, std::string oldContactLimit);
    const std::vector<DeviceRow>& Rows() const { return rows_; }
    // The row index of an Id; -1 when no row has it.
    int RowOfId(std::int64_t id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<DeviceRow> rows_;
    std::string oldContactLimit_;
};

} // namespace ferro
