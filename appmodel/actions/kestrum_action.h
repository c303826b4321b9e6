#pragma once

// The base class of every action of an app file and the container that
// holds an app file's ordered list of actions.

#include "appmodel/text/field_codec.h"
#include "shared/forms/owned_list.h"
#include "shared/forms/persistent.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TActionsContainer;
class TKestrumFile;

// An action of the terminal program. Concrete classes supply their icon
// number, their base name and their line of the "Action" section; the
// design tool's hooks have base versions.
//
// Every writer and reader works for one app file, which is passed to it:
// the action line takes the file's Ver3Compatible setting (and other file
// data a class needs) from the file given to Write.
class TKestrumAction : public PublishedClass<TKestrumAction, TComponent> {
public:
    static ClassDecl Published();

    const std::string& ActionName() const { return actionName_; }
    virtual void SetActionName(const std::string& Value) { actionName_ = Value; }

    std::string ActionId;
    std::string Description;
    bool Breakpoint = false;
    std::uint8_t Bookmark = 0;
    bool Skip = false;
    // Carried in form-file text only by actions that a copy holder holds.
    std::string PriorAction;

    // The number of the class's icon in the design tool.
    virtual int GetImageIndex() const = 0;
    // The action's line of the "Action" section; an empty line adds none.
    virtual std::string Write(const TKestrumFile& File) const = 0;
    // The text that the class's ActionId begins with ("Newscreen ").
    virtual std::string BaseName() const = 0;

    // Whether the action refers to the action named Name.
    virtual bool References(std::string_view Name) const;
    virtual bool Next() const;
    virtual bool IsMultisearch() const;
    // Whether ActionName contains S, ignoring letter case (never for an
    // empty S, as the string search routines have it).
    virtual bool Find(std::string_view S) const;
    virtual std::string AdditionalInfo() const;
    // Set-up of an action that the design tool places in File.
    virtual void InitNew(const TKestrumFile& File);
    virtual void AddedBehind(TKestrumAction& Action);
    virtual void AfterAdded(int Position);
    // Fills the action's own properties from the fields of one line read
    // back from File (name and identifier included).
    virtual void Init(const TKestrumFile& File, const std::vector<std::string>& Properties);
    virtual void GetValues(std::vector<std::string>& Items) const;
    virtual void Translate(std::string_view NewText);
    virtual void Select();
    virtual void GetTranslationText(std::vector<std::string>& Sl) const;
    virtual void Resize(double FactX, double FactY);

    // The container whose list holds the action; nullptr before it is added.
    TActionsContainer* Container() const { return container_; }
    // The app file that holds the action's container; nullptr without one.
    TKestrumFile* File() const;
    // Whether the action starts a screen (the screen action says so).
    virtual bool IsScreen() const { return false; }
    // The nearest screen action before this one in its file's list, else the
    // file's default screen (nullptr while the file has none, and for an
    // action in no file).
    TKestrumAction* GetScreen() const;

    // An action holds no children: whatever form-file text places inside it
    // (a trigger, another action) is refused and reported by the reader, so
    // an action lives only in an actions container.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override;

    // The head of the action's line: ActionName and ActionId, each followed
    // by the field separator, then the fixed pair "Input data|Output data|"
    // when WithInputOutput and File is Ver3Compatible.
    std::string LineHead(const TKestrumFile& File, bool WithInputOutput) const;

protected:
    // Whether Text contains S, ignoring letter case (never for an empty S),
    // as Find compares.
    static bool ContainsText(std::string_view Text, std::string_view S);

private:
    friend class TActionsContainer;
    bool WritesPriorAction() const;

    std::string actionName_;
    TActionsContainer* container_ = nullptr;
};

// Holds the ordered list of an app file's actions and owns them.
class TActionsContainer : public PublishedClass<TActionsContainer, TComponent> {
public:
    static ClassDecl Published() { return {"TActionsContainer", {}}; }
    TActionsContainer() = default;
    // Frees the actions, the last first.
    ~TActionsContainer() override;

    int Count() const { return items_.Count(); }
    // EListError outside the list.
    TKestrumAction& Actions(int Index) const;
    TKestrumAction& Add(std::unique_ptr<TKestrumAction> Action);
    TKestrumAction& Insert(int Index, std::unique_ptr<TKestrumAction> Action); // 0 to Count
    // Frees the action at Index.
    void Delete(int Index);
    void Move(int FromIndex, int ToIndex);
    // Frees every item, the last first.
    void Clear();
    int IndexOf(const TKestrumAction& Action) const;

    // The file that holds the container; set by the file.
    TKestrumFile* File() const { return file_; }
    void SetFile(TKestrumFile* File) { file_ = File; }

    void GetChildren(const std::function<void(TComponent&)>& Proc) const override;
    // Takes actions only (appended to the list); anything else is refused.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override;

private:
    OwnedList<TKestrumAction, TActionsContainer> items_{this, &TKestrumAction::container_};
    TKestrumFile* file_ = nullptr;
};

// ---- Pieces of the action lines ----

// Fields joined by the field separator; with FinalSeparator one follows the
// last field too.
std::string JoinFields(std::initializer_list<std::string> Fields, bool FinalSeparator);

// An ordinal read from a line as a value of the enumeration E; an ordinal
// that E lacks gives Default, so that what was read can be written as
// form-file text again.
template <class E>
E EnumOrDefault(std::int64_t Ordinal, E Default) {
    const std::size_t count = EnumNames(E{}).size();
    return Ordinal >= 0 && static_cast<std::uint64_t>(Ordinal) < count ? static_cast<E>(Ordinal)
                                                                       : Default;
}

// AsEnum of the code as a value of E; Default for an ordinal that E lacks.
template <class E>
E AsEnumOf(std::string_view Prop, const std::vector<std::string>& Props, E Default) {
    return EnumOrDefault(AsEnum(Prop, Props), Default);
}

} // namespace ferro
