#pragma once

// The base class of every trigger of an app file and the container that
// holds an app file's list of triggers.

#include "shared/forms/owned_list.h"
#include "shared/forms/persistent.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TTriggersContainer;
class TKestrumFile;

// An event of the terminal with what the terminal does when it occurs.
// Concrete classes supply their line of the "triggers" section, written for
// the app file passed to Write.
class TKestrumTrigger : public PublishedClass<TKestrumTrigger, TComponent> {
public:
    static ClassDecl Published();

    std::string TriggerName;

    // The trigger's line of the "triggers" section.
    virtual std::string Write(const TKestrumFile& File) const = 0;
    // Whether the trigger refers to the action named Name.
    virtual bool References(std::string_view Name) const;
    // Fills the trigger's own properties from the fields of one line (name
    // and type text included).
    virtual void Init(const std::vector<std::string>& Properties);

    // The container whose list holds the trigger; nullptr before it is added.
    TTriggersContainer* Container() const { return container_; }

private:
    friend class TTriggersContainer;
    TTriggersContainer* container_ = nullptr;
};

// Holds the list of an app file's triggers and owns them.
class TTriggersContainer : public PublishedClass<TTriggersContainer, TComponent> {
public:
    static ClassDecl Published() { return {"TTriggersContainer", {}}; }
    TTriggersContainer() = default;
    // Frees the triggers, the last first.
    ~TTriggersContainer() override;

    int Count() const { return items_.Count(); }
    // EListError outside the list.
    TKestrumTrigger& Triggers(int Index) const;
    TKestrumTrigger& Add(std::unique_ptr<TKestrumTrigger> Trigger);
    TKestrumTrigger& Insert(int Index, std::unique_ptr<TKestrumTrigger> Trigger); // 0 to Count
    // Frees the trigger at Index.
    void Delete(int Index);
    void Move(int FromIndex, int ToIndex);
    // Frees every item, the last first.
    void Clear();
    int IndexOf(const TKestrumTrigger& Trigger) const;

    void GetChildren(const std::function<void(TComponent&)>& Proc) const override;
    // Takes triggers only (appended to the list); anything else is refused.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override;

private:
    OwnedList<TKestrumTrigger, TTriggersContainer> items_{this, &TKestrumTrigger::container_};
};

} // namespace ferro
