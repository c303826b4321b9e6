#pragma once

// The triggers of a terminal's RFID reader: tags or barcodes read, a tag's
// EPC written, a tag located. Each shares the transmit power and beeper
// settings: a fixed value (...Static) or, while its flag (Use...Action) is
// set, the value of the action that ...Action names.

#include "appmodel/triggers/kestrum_trigger.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TRFIDReaderMode { rmRFID, rmBarcode };
inline constexpr std::string_view kRFIDReaderModeNames[] = {"rmRFID", "rmBarcode"};
constexpr std::span<const std::string_view> EnumNames(TRFIDReaderMode) {
    return kRFIDReaderModeNames;
}

enum class TRfidBeeper { beepOff, beepLow, beepMedium, beepHigh };
inline constexpr std::string_view kRfidBeeperNames[] = {"beepOff", "beepLow", "beepMedium",
                                                        "beepHigh"};
constexpr std::span<const std::string_view> EnumNames(TRfidBeeper) {
    return kRfidBeeperNames;
}

// What the three RFID triggers share; each class publishes these members in
// its own order.
class RfidTriggerBase : public TKestrumTrigger {
public:
    std::string OnError; // the action to go to on an error
    std::int32_t PowerStatic = 270;
    bool UsePowerAction = false;
    std::string PowerAction;
    TRfidBeeper BeeperStatic = TRfidBeeper::beepMedium;
    bool UseBeeperAction = false;
    std::string BeeperAction;

protected:
    // Whether PowerAction refers to name while UsePowerAction is set.
    bool PowerActionRefers(std::string_view name) const;
    // Reads the shared power fields and, separately, the beeper fields.
    void InitPower(const std::vector<std::string>& properties);
    void InitBeeper(const std::vector<std::string>& properties);
    // Adds the fields of UsePowerAction and PowerAction, then those of
    // UseBeeperAction and BeeperAction, each with its separator.
    void AddActionFields(std::string& line) const;
};

// Tags or barcodes are read.
class TTriggerRFIDReader : public PublishedClass<TTriggerRFIDReader, RfidTriggerBase> {
public:
    static ClassDecl Published();

    std::string Table; // the table that receives the reads
    std::string OnRead;
    TRFIDReaderMode Mode = TRFIDReaderMode::rmRFID;
    bool ReadImmediately = false;
    bool SingleRead = false;
    std::string SessionStatic;
    bool UseSessionAction = false;
    std::string SessionAction;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// A tag's EPC is written.
class TTriggerRFIDWriter : public PublishedClass<TTriggerRFIDWriter, RfidTriggerBase> {
public:
    static ClassDecl Published();

    std::string OldEpc;
    std::string NewEpc;
    std::string OnWrite;
    bool WriteImmediately = false;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// A tag is located.
class TTriggerRFIDLocator : public PublishedClass<TTriggerRFIDLocator, RfidTriggerBase> {
public:
    static ClassDecl Published();

    std::string Epc;
    std::string SendResultTo;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

} // namespace ferro
