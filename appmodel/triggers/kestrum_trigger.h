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
// the app file passed to Write, and read such a line back in Init.
class TKestrumTrigger : public PublishedClass<TKestrumTrigger, TComponent> {
public:
    static ClassDecl Published();

    std::string TriggerName;

    // The trigger's line of the "triggers" section, written for File (its
    // Ver3Compatible setting and its regional settings).
    virtual std::string Write(const TKestrumFile& File) const = 0;
    // Whether the trigger refers to the action named Name.
    virtual bool References(std::string_view Name) const;
    // Fills the trigger's own properties from the fields of one line read
    // back for File (name and type text included). The base reads nothing.
    virtual void Init(const TKestrumFile& File, const std::vector<std::string>& Properties);

    // The container whose list holds the trigger; nullptr before it is added.
    TTriggersContainer* Container() const { return container_; }

    // A trigger holds no children: whatever is read inside it is refused
    // (and reported by the reader), so a trigger lives only in a triggers
    // container.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override;

protected:
    // The start of the line that the trigger classes share, each field
    // followed by "|": TriggerName, typeText, the pair "Input data|Output
    // data|" when withInputOutput and the file's Ver3Compatible are set, and
    // unless nameField is false "$0001" + TriggerName.
    std::string LineStart(const TKestrumFile& file, std::string_view typeText, bool withInputOutput,
                          bool nameField = true) const;

private:
    friend class TTriggersContainer;
    TTriggersContainer* container_ = nullptr;
};

// Appends field and the field separator to line.
void AddField(std::string& line, std::string_view field);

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
