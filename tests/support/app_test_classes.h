#pragma once

// Small action and trigger classes for the app model's tests and benchmark:
// the concrete classes of the terminal program build on the same bases.

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

#include <string>
#include <vector>

namespace ferro::test {

// An action with a text, a number and a colour, and a flag that makes its
// line empty.
class TTestAction : public PublishedClass<TTestAction, TKestrumAction> {
public:
    static ClassDecl Published() {
        return {"TTestAction",
                {
                    Prop("TableName", &TTestAction::TableName),
                    Prop("Count", &TTestAction::Count, Default(0)),
                    Prop("Color", &TTestAction::Color),
                    Prop("Blank", &TTestAction::Blank, Default(false)),
                }};
    }
    int GetImageIndex() const override { return 99; }
    std::string BaseName() const override { return "Test "; }
    std::string Write(const TKestrumFile& File) const override {
        if (Blank)
            return {};
        return ActionName() + "|" + WriteActionId(ActionId) + File.WriteInputAndOutputData() +
               WriteString("$0001", TableName) + "|" + WriteInteger("$0002", Count) + "|" +
               WriteColor("$0003", Color) + "|";
    }
    void Init(const TKestrumFile&, const std::vector<std::string>& Properties) override {
        TableName = AsString("$0001", Properties);
        Count = AsInteger("$0002", Properties, 0);
        Color = AsColor("$0003", Properties);
    }

    std::string TableName;
    int Count = 0;
    TColor Color = clWhite;
    bool Blank = false;
};

// A screen action: the actions behind it belong to it.
class TTestScreen : public PublishedClass<TTestScreen, TKestrumAction> {
public:
    static ClassDecl Published() { return {"TTestScreen", {}}; }
    int GetImageIndex() const override { return 5; }
    std::string BaseName() const override { return "Newscreen "; }
    std::string Write(const TKestrumFile&) const override {
        return ActionName() + "|" + WriteActionId(ActionId) + WriteInteger("$0001", 0);
    }
    bool IsScreen() const override { return true; }
};

class TTestTrigger : public PublishedClass<TTestTrigger, TKestrumTrigger> {
public:
    static ClassDecl Published() {
        return {"TTestTrigger",
                {
                    Prop("GotoAction", &TTestTrigger::GotoAction),
                    Prop("Interval", &TTestTrigger::Interval),
                    Prop("Blank", &TTestTrigger::Blank, Default(false)),
                }};
    }
    std::string Write(const TKestrumFile& File) const override {
        if (Blank)
            return {};
        return TriggerName + "|On test|" + File.WriteInputAndOutputData() +
               WriteString("$0001", TriggerName) + "|" + WriteString("$0002", GotoAction) + "|" +
               WriteInteger("$0003", Interval) + "|";
    }

    std::string GotoAction;
    int Interval = 0;
    bool Blank = false;
};

// The app model's classes with the test classes.
inline const ClassRegistry& AppTestRegistry() {
    static const ClassRegistry registry = [] {
        std::vector<RegisteredClass> classes = AppModelClasses();
        classes.push_back(RegisterClass<TTestAction>());
        classes.push_back(RegisterClass<TTestScreen>());
        classes.push_back(RegisterClass<TTestTrigger>());
        return ClassRegistry(std::move(classes));
    }();
    return registry;
}

} // namespace ferro::test
