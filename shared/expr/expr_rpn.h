#pragma once

#include "shared/expr/expr_value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TdsRPNExpr;
class TdsExprEnvironment;

enum class TRPNObjectType { otOperand, otOperator, otFunction, otDataField, otVariable };

// One item of a compiled expression, in postfix order. Evaluation walks the
// list backwards: every item's GetValue first steps the owner's Position back
// past itself, then takes its operands from the items before it.
class TRPNObject {
public:
    TRPNObject(TdsRPNExpr& owner, TRPNObjectType objectType)
        : Owner(&owner), objectType_(objectType) {}
    virtual ~TRPNObject() = default;
    TRPNObject(const TRPNObject&) = delete;
    TRPNObject& operator=(const TRPNObject&) = delete;

    TRPNObjectType ObjectType() const { return objectType_; }

    virtual std::u16string GetString() const = 0;
    virtual void GetValue(ExprValue& result) = 0;
    virtual bool IsAggregate() const { return false; }
    virtual bool IsNull() { return false; }
    virtual void SetValue(const ExprValue&) {}

    TdsRPNExpr* const Owner; // holds the item; never null

private:
    TRPNObjectType objectType_;
};

// A literal.
class TRPNOperand final : public TRPNObject {
public:
    TRPNOperand(TdsRPNExpr& owner, ExprValue value)
        : TRPNObject(owner, TRPNObjectType::otOperand), Value(std::move(value)) {}
    std::u16string GetString() const override;
    void GetValue(ExprValue& result) override;
    void SetValue(const ExprValue& value) override { Value = value; }

    ExprValue Value;
};

// Token types of the tokenizer; operator items keep theirs as OperatorType.
enum TokenTypes : std::uint16_t {
    ttNone = 0,
    ttEOF = 1,
    ttLeftParenthesis = 4,
    ttRightParenthesis = 5,
    ttIdentifier = 6,
    ttString = 7,
    ttNumber = 8,
    ttDate = 9,
    ttBoolean = 10,
    ttSeparator = 11,
    ttMultiply = 12,
    ttDivide = 13,
    ttDivideAssign = 14,
    ttModuloAssign = 15,
    ttPlus = 16,
    ttMinus = 17,
    ttLess = 18,
    ttGreater = 19,
    ttLessEqual = 20,
    ttGreaterEqual = 21,
    ttNotEqual = 22,
    ttEqual = 23,
    ttOr = 24,
    ttAnd = 25,
    ttNot = 26,
    ttUnaryPlus = 27,
    ttUnaryMinus = 28,
    ttDataField = 29,
};

class TRPNOperator final : public TRPNObject {
public:
    TRPNOperator(TdsRPNExpr& owner, std::uint16_t operatorType, std::u16string operatorStr)
        : TRPNObject(owner, TRPNObjectType::otOperator), OperatorType(operatorType),
          OperatorStr(std::move(operatorStr)) {}
    std::u16string GetString() const override { return OperatorStr; }
    void GetValue(ExprValue& result) override;

    std::uint16_t OperatorType;
    std::u16string OperatorStr;
};

// [Field]: its value comes from the environment's CalcDataField.
class TRPNDataField final : public TRPNObject {
public:
    TRPNDataField(TdsRPNExpr& owner, std::u16string field)
        : TRPNObject(owner, TRPNObjectType::otDataField), FField(std::move(field)) {}
    std::u16string GetString() const override { return FField; }
    void GetValue(ExprValue& result) override;
    bool IsAggregate() const override { return true; }

    std::u16string FField;
};

// A name of the expression's own Variables.
class TRPNStaticVariable final : public TRPNObject {
public:
    TRPNStaticVariable(TdsRPNExpr& owner, std::u16string name)
        : TRPNObject(owner, TRPNObjectType::otVariable), FName(std::move(name)) {}
    std::u16string GetString() const override { return FName; }
    void GetValue(ExprValue& result) override;
    // The variable's value, or nothing when the collection has no such name.
    const ExprValue* Lookup();

    std::u16string FName;

private:
    // The variable found last time, valid while the collection is unchanged.
    std::uint64_t cachedGeneration_ = ~std::uint64_t{0};
    std::size_t cachedIndex_ = 0;
};

// A name that the host admitted through OnIsVariable; its value comes from
// the environment's CalcVariable.
class TRPNRuntimeVariable final : public TRPNObject {
public:
    TRPNRuntimeVariable(TdsRPNExpr& owner, std::u16string name)
        : TRPNObject(owner, TRPNObjectType::otVariable), FName(std::move(name)) {}
    std::u16string GetString() const override { return FName; }
    void GetValue(ExprValue& result) override;
    bool IsNull() override;

    std::u16string FName;
};

class TRPNVariables;

class TRPNVariableItem {
public:
    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string name);
    const ExprValue& Value() const { return value_; }
    void SetValue(ExprValue value) { value_ = std::move(value); }
    // Name, or the class name when the name is empty.
    std::u16string DisplayName() const;

private:
    friend class TRPNVariables;
    explicit TRPNVariableItem(TRPNVariables& collection) : collection_(&collection) {}
    TRPNVariables* collection_;
    std::u16string name_;
    ExprValue value_;
};

// The named variables of one expression; names compare without regard to
// ASCII case, the first match counts.
class TRPNVariables {
public:
    TRPNVariables() = default;
    TRPNVariables(const TRPNVariables& other) { Assign(other); }
    TRPNVariables& operator=(const TRPNVariables& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }

    TRPNVariableItem& Add();
    // Adds a variable with a UTF-8 name.
    TRPNVariableItem& Add(std::string_view name, ExprValue value);
    std::size_t Count() const { return items_.size(); }
    TRPNVariableItem& Items(std::size_t index) { return *items_.at(index); }
    const TRPNVariableItem& Items(std::size_t index) const { return *items_.at(index); }
    // Copies Name and Value of the given item.
    void SetItems(std::size_t index, const TRPNVariableItem& item);
    void Clear();
    // EExprException "Can't find Variable <name>." when there is none.
    TRPNVariableItem& VarByName(std::u16string_view name);
    // The index of the first item of that name, or -1.
    std::ptrdiff_t IndexOf(std::u16string_view name) const;

    // Changes whenever names or items change.
    std::uint64_t Generation() const { return generation_; }

private:
    friend class TRPNVariableItem;
    void Assign(const TRPNVariables& other);
    std::vector<std::unique_ptr<TRPNVariableItem>> items_;
    std::uint64_t generation_ = 0;
};

// ASCII-only case-insensitive equality, as names are compared.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// One compiled expression: set Environment and Expression, Prepare once,
// then GetValue as often as needed. For aggregates: Reset, DoAggregate once
// per record, then GetValue.
class TdsRPNExpr {
public:
    using TOnIsVariable =
        std::function<void(TdsRPNExpr& sender, const std::u16string& variableName, bool& value)>;

    TdsRPNExpr();
    ~TdsRPNExpr();
    TdsRPNExpr(const TdsRPNExpr&) = delete;
    TdsRPNExpr& operator=(const TdsRPNExpr&) = delete;

    TdsExprEnvironment* Environment() const { return environment_; }
    void SetEnvironment(TdsExprEnvironment* environment) { environment_ = environment; }
    const std::u16string& Expression() const { return expression_; }
    void SetExpression(std::u16string_view expression) { expression_ = expression; }
    void SetExpressionUtf8(std::string_view expression);
    int Position() const { return position_; }
    void SetPosition(int position) { position_ = position; }
    const std::vector<std::unique_ptr<TRPNObject>>& RPNList() const { return list_; }
    TRPNVariables& Variables() { return variables_; }
    const TRPNVariables& Variables() const { return variables_; }
    void SetVariables(const TRPNVariables& variables) { variables_ = variables; }
    const TOnIsVariable& OnIsVariable() const { return onIsVariable_; }
    void SetOnIsVariable(TOnIsVariable handler) { onIsVariable_ = std::move(handler); }
    char16_t DecimalSeparator() const { return decimalSeparator_; }
    void SetDecimalSeparator(char16_t separator) { decimalSeparator_ = separator; }
    // The regional settings: the environment's, or the defaults without one.
    const FormatSettings& Settings() const;

    // Compiles Expression into RPNList. On a parse error the items appended
    // so far stay and the error passes on.
    void Prepare();
    // std::runtime_error "Expression missing." when there are no items.
    void GetValue(ExprValue& result);
    ExprValue GetValue() {
        ExprValue v;
        GetValue(v);
        return v;
    }
    std::unique_ptr<TRPNObject> FindVariable(std::u16string_view token);
    bool IsAggregate() const;
    void DoAggregate();
    void Reset();

    // For the items: the value of the item at Position (EListError when
    // Position lies outside the list), and appending while parsing.
    void ValueAtPosition(ExprValue& result) {
        if (position_ < 0 || static_cast<std::size_t>(position_) >= list_.size())
            ThrowIndexError();
        list_[static_cast<std::size_t>(position_)]->GetValue(result);
    }
    TRPNObject& ItemAtPosition() {
        if (position_ < 0 || static_cast<std::size_t>(position_) >= list_.size())
            ThrowIndexError();
        return *list_[static_cast<std::size_t>(position_)];
    }
    void StepBack() { --position_; }
    void Append(std::unique_ptr<TRPNObject> item) { list_.push_back(std::move(item)); }

private:
    // Lists of real-number arithmetic over literals and variables run on a
    // flat program of doubles; whenever a value is not a double or a divisor
    // is zero, the item list is evaluated instead and gives the same result
    // or the proper error.
    struct FastStep {
        enum Code : std::uint8_t { Constant, Variable, Add, Subtract, Multiply, Divide, Negate };
        Code code;
        double constant;
        TRPNStaticVariable* variable;
    };
    void CompileFast();
    bool TryFastValue(ExprValue& result);

    [[noreturn]] void ThrowIndexError() const;
    void ClearList();

    std::vector<FastStep> fast_;
    std::vector<double> fastStack_;

    TdsExprEnvironment* environment_ = nullptr;
    std::u16string expression_;
    int position_ = 0;
    std::vector<std::unique_ptr<TRPNObject>> list_;
    TRPNVariables variables_;
    TOnIsVariable onIsVariable_;
    char16_t decimalSeparator_ = u'.';
};

} // namespace ferro
