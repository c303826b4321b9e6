#pragma once

// The triggers with at most four properties of their own: timer, clear
// screen, server message, network detection, table focus, scan, USB
// synchronisation, version check, COM port, and the trigger that keeps a
// line of an unknown kind as it is.

#include "appmodel/triggers/kestrum_trigger.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferro {

// When a timer fires: after every Interval, or once a day at EveryDayAt.
enum class TTimeTriggerType { tttInterval, tttEveryDay };
inline constexpr std::string_view kTimeTriggerTypeNames[] = {"tttInterval", "tttEveryDay"};
constexpr std::span<const std::string_view> EnumNames(TTimeTriggerType) {
    return kTimeTriggerTypeNames;
}

// A time interval has passed, or a time of day is reached.
class TTriggerTimer : public PublishedClass<TTriggerTimer, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string GotoAction;
    TTimeTriggerType TimeTriggerType = TTimeTriggerType::tttInterval;
    std::int32_t Interval = 300;
    double EveryDayAt = 0; // the time of day as the fraction of a day

    std::string Write(const TKestrumFile& File) const override;
    // An Interval that is not an integer and a time of day that is not a
    // time fail with EConvertError; an absent Interval reads as -1.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// The time of day of value as "hh" + separator + "nn", from the fraction of
// the day rounded to the millisecond (a value that is not finite gives
// midnight).
std::string TimeOfDayText(double value, char16_t separator);

// The screen is cleared.
class TTriggerClearScreen : public PublishedClass<TTriggerClearScreen, TKestrumTrigger> {
public:
    static ClassDecl Published();

    bool AlsoSearch = false;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
};

// A message from the server.
class TTriggerServerMessage : public PublishedClass<TTriggerServerMessage, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string ActionValue;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
};

// The network is detected.
class TTriggerNetworkDetection : public PublishedClass<TTriggerNetworkDetection, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string GotoAction;

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// A table gets the focus.
class TTriggerFocusTable : public PublishedClass<TTriggerFocusTable, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string Table; // the name of the table action

    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// A scan.
class TTriggerScan : public PublishedClass<TTriggerScan, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string GotoAction;
    bool AutoDeactivate = false;

    std::string Write(const TKestrumFile& File) const override;
    // Reads GotoAction only.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool References(std::string_view Name) const override;
};

// A synchronisation over USB.
class TTriggerUsbSync : public PublishedClass<TTriggerUsbSync, TKestrumTrigger> {
public:
    static ClassDecl Published() { return {"TTriggerUsbSync", {}}; }
    std::string Write(const TKestrumFile& File) const override;
};

// A version check.
class TTriggerCheckVersion : public PublishedClass<TTriggerCheckVersion, TKestrumTrigger> {
public:
    static ClassDecl Published() { return {"TTriggerCheckVersion", {}}; }
    std::string Write(const TKestrumFile& File) const override;
};

// Input on a COM port.
class TTriggerComPort : public PublishedClass<TTriggerComPort, TKestrumTrigger> {
public:
    static ClassDecl Published() { return {"TTriggerComPort", {}}; }
    std::string Write(const TKestrumFile& File) const override;
};

// A trigger line of a kind that the reader does not know, kept whole and
// written back exactly as it came.
class TTriggerUnknown : public PublishedClass<TTriggerUnknown, TKestrumTrigger> {
public:
    static ClassDecl Published();

    std::string Text; // the whole line

    std::string Write(const TKestrumFile& File) const override;
};

} // namespace ferro
