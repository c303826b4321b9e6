#pragma once

// The tables that a terminal exchanges with the outside: server databases
// (sent to or fetched from a server of the app), to-terminal databases
// (files of the office PC loaded into the terminal) and from-terminal
// databases (tables the terminal sends back as files). Each definition holds
// its own column definitions and gives one line of its section of the
// sectioned text.

#include "shared/forms/persistent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TKestrumFile;

// A collection of columns whose Assign appends copies of the source's
// columns without clearing the target first.
template <class ItemType>
class ColumnCollection : public CollectionOf<ItemType> {
public:
    using CollectionOf<ItemType>::CollectionOf;
    void Assign(const TPersistent& Source) override {
        const auto* source = dynamic_cast<const CollectionOf<ItemType>*>(&Source);
        if (source == nullptr) {
            CollectionOf<ItemType>::Assign(Source); // the general refusal
            return;
        }
        const int count = source->Count(); // the source may be this collection
        for (int i = 0; i < count; ++i)
            this->Add().Assign(source->Items(i));
    }
};

// ---- Server databases ("Toserver", "Fromserver") ----

class TServerDatabaseColumn : public PublishedClass<TServerDatabaseColumn, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string FieldName; // on the terminal
    std::string FieldId;   // on the server
};

using TServerDatabaseColumns = ColumnCollection<TServerDatabaseColumn>;

class TServerDatabase : public PublishedClass<TServerDatabase, TCollectionItem> {
public:
    static ClassDecl Published();

    // ActionValue when UseAction, else StaticValue.
    std::string TableName() const { return UseAction ? ActionValue : StaticValue; }

    // The line of the "Toserver" or "Fromserver" section, written for File
    // (its Test and TestPrefix); TypeText is "IN_Server" or "OUT_Server".
    std::string WriteLine(const TKestrumFile& File, std::string_view TypeText) const;
    // Reads a line split into its fields. EConvertError for a malformed
    // number.
    void Init(const std::vector<std::string>& Fields);

    std::string StaticValue;
    bool UseAction = false;
    std::string ActionValue;
    bool IntegrationServer = false;
    std::string DatabaseId;
    TServerDatabaseColumns Columns{this};
    bool WorkOffline = false;
    std::string ScriptFile; // kept by Assign
};

class TServerDatabases : public CollectionOf<TServerDatabase> {
public:
    using CollectionOf::CollectionOf;
    // The first definition whose TableName equals Name exactly; nullptr when
    // none.
    TServerDatabase* Find(std::string_view Name) const;
};

// ---- From-terminal databases ("export") ----

class TFromTerminalDatabaseColumn
    : public PublishedClass<TFromTerminalDatabaseColumn, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string FieldId;
    std::string FieldName;
    std::string DataType;
    std::int32_t Size = 0;
    std::int32_t StartPos = 1; // in a fixed-width row
};

using TFromTerminalDatabaseColumns = ColumnCollection<TFromTerminalDatabaseColumn>;

class TFromTerminalDatabase : public PublishedClass<TFromTerminalDatabase, TCollectionItem> {
public:
    static ClassDecl Published();

    // TableNameWithoutExt + "." + Extension.
    std::string TableName() const;
    std::string TableNameWithExt() const { return TableName(); }
    // ActionValue when UseAction, else StaticValue.
    std::string TableNameWithoutExt() const { return UseAction ? ActionValue : StaticValue; }

    // The line of the "export" section, written for File (its
    // Ver3Compatible).
    std::string WriteLine(const TKestrumFile& File) const;
    // Reads a line split into its fields. EConvertError for a malformed
    // number.
    void Init(const std::vector<std::string>& Fields);

    std::string StaticValue;
    bool UseAction = false;
    std::string ActionValue;
    std::string Extension; // without the dot
    TFromTerminalDatabaseColumns Columns{this};
    char16_t Separator = 0;
    bool Sync = false;
    bool DeleteAfterSync = false;
    bool Audit = false;
    bool Rewrite = false;
    bool RealColumnNames = false;
    std::string CustomFileName;
    bool FixedColumnSize = false;
    std::int32_t RowLength = 500;
    std::string PrimaryKey;
};

class TFromTerminalDatabases : public CollectionOf<TFromTerminalDatabase> {
public:
    using CollectionOf::CollectionOf;
    // The first definition whose TableName (with the extension) equals Name
    // exactly; nullptr when none.
    TFromTerminalDatabase* Find(std::string_view Name) const;
};

// ---- To-terminal databases ("import") ----

class TToTerminalDatabaseColumn
    : public PublishedClass<TToTerminalDatabaseColumn, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string FieldId;
    std::string FieldName;
    std::string DataType;
    std::int32_t Size = 0;
    bool IsIndex = false;
    bool Select = true;
};

using TToTerminalDatabaseColumns = ColumnCollection<TToTerminalDatabaseColumn>;

class TToTerminalDatabase : public PublishedClass<TToTerminalDatabase, TCollectionItem> {
public:
    static ClassDecl Published();

    // The line of the "import" section, written for File (its
    // Ver3Compatible).
    std::string WriteLine(const TKestrumFile& File) const;
    // Reads a line split into its fields. EConvertError for a malformed
    // number.
    void Init(const std::vector<std::string>& Fields);

    std::string FileName;
    TToTerminalDatabaseColumns Columns{this};
    bool Sync = false;
    bool RealColumnNames = false;
    char16_t Separator = 0;
    bool HasHeader = false;
    std::string PrimaryKey;
};

class TToTerminalDatabases : public CollectionOf<TToTerminalDatabase> {
public:
    using CollectionOf::CollectionOf;
    // The first definition whose FileName equals Name exactly; nullptr when
    // none.
    TToTerminalDatabase* Find(std::string_view Name) const;
};

} // namespace ferro
