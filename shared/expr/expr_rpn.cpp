/*
 * Evaluates compiled expressions and manages their named variables. Items sit in postfix order:
 * GetValue sets Position to the last item and calls it, and each item steps Position back past
 * itself, then pulls its operands through ValueAtPosition, so evaluation recurses backward through
 * the list. Prepare clears the list, runs the parser, which appends items, and then tries to
 * compile a flat double-stack program that is tried before the item walk. Static variable items
 * cache their index in the owner's Variables and revalidate it against a generation counter, which
 * every change of names or items bumps.
 */
#include "shared/expr/expr_rpn.h"

#include "shared/expr/expr_environment.h"
#include "shared/expr/expr_parser.h"
#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <algorithm>

namespace ferro {

namespace {

// Built once on first use and shared by every expression that has no environment.
const FormatSettings& DefaultSettings() {
    static const FormatSettings settings;
    return settings;
}

std::string U8(std::u16string_view s) {
    return Utf16ToUtf8(s);
}

// The operation of a two-operand operator; failures here become the
// "Can't calculate" message of the operator.
void Compute(std::uint16_t type, const ExprValue& left, const ExprValue& right,
             const FormatSettings& fs, ExprValue& result) {
    // A string on either side turns both sides into text, so + concatenates and the comparisons
    // order the texts by UTF-16 code units instead of by number.
    if (left.IsString() || right.IsString()) {
        const std::u16string l = left.ToText(fs);
        const std::u16string r = right.ToText(fs);
        switch (type) {
        case ttPlus:
            CheckExprTextLength(l.size() + r.size());
            result = ExprValue(l + r);
            return;
        case ttLess:
            result = ExprValue(l < r);
            return;
        case ttGreater:
            result = ExprValue(l > r);
            return;
        case ttLessEqual:
            result = ExprValue(l <= r);
            return;
        case ttGreaterEqual:
            result = ExprValue(l >= r);
            return;
        case ttNotEqual:
            result = ExprValue(l != r);
            return;
        case ttEqual:
            result = ExprValue(l == r);
            return;
        default:
            // Any other operator on text, such as * or AND, throws here, and the caller wraps that
            // in its Can't calculate message.
            throw std::runtime_error("Operator not applicable.");
        }
    }
    switch (type) {
    case ttMultiply:
        result = ValueMultiply(left, right, fs);
        return;
    case ttDivide:
        result = ValueDivide(left, right, fs);
        return;
    // A number added to a date is added to the date's raw double and the result keeps the date
    // kind; number plus date in the other order goes to ValueAdd.
    case ttPlus:
        // A null left is what the operator item passes when no operand remains before the right
        // one, so a leading + yields the right value and a leading - yields its negation.
        if (left.IsNull())
            result = right;
        else if (left.Kind() == ValueKind::DateTime && right.IsNumberKind())
            result = ExprValue::FromDateTime(left.RawDouble() + right.ToDouble(fs));
        else
            result = ValueAdd(left, right, fs);
        return;
    case ttMinus:
        if (left.IsNull())
            result = ValueNegate(right, fs);
        else if (left.Kind() == ValueKind::DateTime && right.IsNumberKind())
            result = ExprValue::FromDateTime(left.RawDouble() - right.ToDouble(fs));
        else
            result = ValueSubtract(left, right, fs);
        return;
    case ttLess:
        result = ExprValue(ValueCompare(left, right, fs) < 0);
        return;
    case ttGreater:
        result = ExprValue(ValueCompare(left, right, fs) > 0);
        return;
    case ttLessEqual:
        result = ExprValue(ValueCompare(left, right, fs) <= 0);
        return;
    case ttGreaterEqual:
        result = ExprValue(ValueCompare(left, right, fs) >= 0);
        return;
    case ttNotEqual:
        result = ExprValue(ValueCompare(left, right, fs) != 0);
        return;
    case ttEqual:
        result = ExprValue(ValueCompare(left, right, fs) == 0);
        return;
    case ttOr:
        result = ValueOr(left, right, fs);
        return;
    case ttAnd:
        result = ValueAnd(left, right, fs);
        return;
    default: // "/=" and "%=" do nothing
        result = ExprValue();
        return;
    }
}

} // namespace

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    return EqualsIgnoringAsciiCase(a, b);
}

// --- items ---

std::u16string TRPNOperand::GetString() const {
    // The literal is rendered with the owner's regional settings: the environment's, or the
    // defaults.
    return Value.ToText(Owner->Settings());
}

void TRPNOperand::GetValue(ExprValue& result) {
    // A literal has no operands of its own, so it only steps Position back past itself.
    result = Value;
    Owner->StepBack();
}

void TRPNOperator::GetValue(ExprValue& result) {
    TdsRPNExpr& owner = *Owner;
    // Position moves off this operator onto the last item of its right operand, or of its only
    // operand for a sign.
    owner.StepBack();
    if (OperatorType == ttNot || OperatorType == ttUnaryPlus || OperatorType == ttUnaryMinus) {
        ExprValue operand;
        owner.ValueAtPosition(operand);
        const FormatSettings& fs = owner.Settings();
        try {
            if (OperatorType == ttNot)
                result = ValueNot(operand, fs);
            else if (OperatorType == ttUnaryMinus)
                result = ValueNegate(operand, fs);
            else
                result = operand;
        } catch (const std::exception& e) {
            throw EExprException("Can't calculate " + U8(OperatorStr) + " " + operand.ToUtf8(fs) +
                                 ".\r\n" + e.what() + ".");
        }
        return;
    }
    ExprValue right;
    // Reading the right operand steps Position back over that whole subexpression, so the next
    // item ends the left operand. Example: in 1 2 3 * +, the + reads * (which consumes 3 and 2),
    // then finds 1 at index 0, leaving Position at -1.
    owner.ValueAtPosition(right);
    ExprValue left;
    // A negative Position means no item remains, so the left is null and Compute treats the
    // operator as a sign.
    if (owner.Position() >= 0)
        owner.ValueAtPosition(left);
    else
        left = ExprValue::Null();

    // The common case of two reals computes directly.
    if (left.Kind() == ValueKind::Double && right.Kind() == ValueKind::Double) {
        const double l = left.RawDouble();
        const double r = right.RawDouble();
        switch (OperatorType) {
        case ttPlus:
            result.SetDouble(l + r);
            return;
        case ttMinus:
            result.SetDouble(l - r);
            return;
        case ttMultiply:
            result.SetDouble(l * r);
            return;
        case ttDivide:
            // A zero divisor breaks out to Compute, so ValueDivide decides the result or the
            // error.
            if (r != 0) {
                result.SetDouble(l / r);
                return;
            }
            break;
        default:
            break;
        }
    }
    const FormatSettings& fs = owner.Settings();
    try {
        Compute(OperatorType, left, right, fs, result);
    } catch (const std::exception& e) {
        // The operands' texts are taken anew; a null one has none, and that
        // error passes on instead.
        throw EExprException("Can't calculate " + left.ToUtf8(fs) + U8(OperatorStr) +
                             right.ToUtf8(fs) + ".\r\n" + e.what() + ".");
    }
}

void TRPNDataField::GetValue(ExprValue& result) {
    // A data field has no operands; without an environment its name cannot be resolved and it
    // throws with the field name.
    Owner->StepBack();
    if (Owner->Environment() == nullptr)
        throw EExprException("Can't find data field " + U8(FField) + ".");
    Owner->Environment()->CalcDataField(FField, result);
}

const ExprValue* TRPNStaticVariable::Lookup() {
    TRPNVariables& variables = Owner->Variables();
    // The initial all-ones generation differs from a fresh collection's 0, so the first call
    // searches; after that the index is reused until a name or item change bumps the generation.
    if (cachedGeneration_ != variables.Generation()) {
        const std::ptrdiff_t index = variables.IndexOf(FName);
        // A failed search leaves the cache as it was, so the next call searches again.
        if (index < 0)
            return nullptr;
        cachedIndex_ = static_cast<std::size_t>(index);
        cachedGeneration_ = variables.Generation();
    }
    // The value is read through the item on every call, so SetValue, which does not bump the
    // generation, is still seen.
    return &variables.Items(cachedIndex_).Value();
}

void TRPNStaticVariable::GetValue(ExprValue& result) {
    Owner->StepBack();
    const ExprValue* value = Lookup();
    // VarByName repeats the search, fails the same way and throws Can't find Variable with the
    // name, so the dereference below is only reached with a value.
    if (value == nullptr)
        Owner->Variables().VarByName(FName); // raises
    result = *value;
}

void TRPNRuntimeVariable::GetValue(ExprValue& result) {
    Owner->StepBack();
    if (Owner->Environment() == nullptr)
        throw EExprException("Can't find variable " + U8(FName) + ".");
    Owner->Environment()->CalcVariable(FName, result);
}

bool TRPNRuntimeVariable::IsNull() {
    // Like GetValue, this consumes the item by stepping Position back.
    Owner->StepBack();
    if (Owner->Environment() == nullptr)
        throw EExprException("Can't find variable " + U8(FName) + ".");
    return Owner->Environment()->IsVariableNull(FName);
}

// --- variables ---

void TRPNVariableItem::SetName(std::u16string name) {
    name_ = std::move(name);
    // A rename can change which index a name finds, so every cached lookup must be dropped.
    ++collection_->generation_;
}

std::u16string TRPNVariableItem::DisplayName() const {
    return name_.empty() ? std::u16string(u"TRPNVariableItem") : name_;
}

TRPNVariableItem& TRPNVariables::Add() {
    // Items are held by pointer, so existing items, and references to them, stay in place as the
    // vector grows.
    items_.push_back(std::unique_ptr<TRPNVariableItem>(new TRPNVariableItem(*this)));
    ++generation_;
    return *items_.back();
}

TRPNVariableItem& TRPNVariables::Add(std::string_view name, ExprValue value) {
    TRPNVariableItem& item = Add();
    // SetName bumps the generation a second time; only the change matters to the caches, not the
    // count.
    item.SetName(Utf8ToUtf16(name));
    item.SetValue(std::move(value));
    return item;
}

void TRPNVariables::SetItems(std::size_t index, const TRPNVariableItem& item) {
    // at throws std::out_of_range for an index past the end, and the setters are used so the
    // generation changes.
    TRPNVariableItem& target = *items_.at(index);
    target.SetName(item.Name());
    target.SetValue(item.Value());
}

void TRPNVariables::Clear() {
    items_.clear();
    ++generation_;
}

std::ptrdiff_t TRPNVariables::IndexOf(std::u16string_view name) const {
    // A linear search from the front, so with items named x and X, a lookup of either name finds
    // the first.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameTextAscii(items_[i]->Name(), name))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

TRPNVariableItem& TRPNVariables::VarByName(std::u16string_view name) {
    const std::ptrdiff_t index = IndexOf(name);
    if (index < 0)
        throw EExprException("Can't find Variable " + U8(name) + ".");
    return *items_[static_cast<std::size_t>(index)];
}

void TRPNVariables::Assign(const TRPNVariables& other) {
    // Copy first: the source may be an item's own collection.
    std::vector<std::pair<std::u16string, ExprValue>> copy;
    for (const auto& item : other.items_)
        copy.emplace_back(item->Name(), item->Value());
    items_.clear();
    for (auto& [name, value] : copy) {
        TRPNVariableItem& item = Add();
        // Fields are set directly, so each item bumps the generation once, through Add.
        item.name_ = std::move(name);
        item.value_ = std::move(value);
    }
    // This bump also covers copying an empty source, where no Add runs but the old items were
    // destroyed.
    ++generation_;
}

// --- the expression ---

TdsRPNExpr::TdsRPNExpr() = default;

TdsRPNExpr::~TdsRPNExpr() {
    variables_.Clear();
    ClearList();
}

void TdsRPNExpr::ClearList() {
    // The fast program goes first because its steps point at static variable items; the items are
    // then destroyed last to first.
    fast_.clear();
    while (!list_.empty())
        list_.pop_back();
}

void TdsRPNExpr::SetExpressionUtf8(std::string_view expression) {
    expression_ = Utf8ToUtf16(expression);
}

const FormatSettings& TdsRPNExpr::Settings() const {
    return environment_ != nullptr ? environment_->Settings() : DefaultSettings();
}

void TdsRPNExpr::Prepare() {
    // Clearing first means a failed parse leaves only the items it appended and an empty fast
    // program, so GetValue then walks those items.
    ClearList();
    TdsRPNParser parser(expression_);
    parser.FOwner = this;
    // The parser starts with its first token already read.
    parser.NextToken();
    parser.ParseExpression();
    // Only reached when parsing succeeded.
    CompileFast();
}

// Simulates the stack depth over the list. Any item other than a double literal, a static
// variable, + - * / or a sign leaves fast_ empty. Example: 1 2 3 * + runs at depths 1, 2, 3, 2, 1,
// giving maxDepth 3.
void TdsRPNExpr::CompileFast() {
    std::vector<FastStep> steps;
    std::size_t depth = 0;
    std::size_t maxDepth = 0;
    for (const auto& item : list_) {
        FastStep step{FastStep::Constant, 0, nullptr};
        if (auto* operand = dynamic_cast<TRPNOperand*>(item.get())) {
            // One literal whose kind is not Double, such as a string or a date, keeps the whole
            // list on the item walk.
            if (operand->Value.Kind() != ValueKind::Double)
                return;
            step.constant = operand->Value.RawDouble();
        } else if (auto* variable = dynamic_cast<TRPNStaticVariable*>(item.get())) {
            step.code = FastStep::Variable;
            step.variable = variable;
        } else if (auto* op = dynamic_cast<TRPNOperator*>(item.get())) {
            switch (op->OperatorType) {
            case ttPlus:
                step.code = FastStep::Add;
                break;
            case ttMinus:
                step.code = FastStep::Subtract;
                break;
            case ttMultiply:
                step.code = FastStep::Multiply;
                break;
            case ttDivide:
                step.code = FastStep::Divide;
                break;
            case ttUnaryMinus:
                step.code = FastStep::Negate;
                break;
            case ttUnaryPlus:
                // A unary plus emits no step; with nothing below it, the item list handles the
                // missing operand.
                if (depth == 0)
                    return;
                continue; // the operand unchanged
            default:
                return;
            }
        } else {
            return;
        }
        if (step.code == FastStep::Constant || step.code == FastStep::Variable) {
            maxDepth = std::max(maxDepth, ++depth);
        } else if (step.code == FastStep::Negate) {
            // A sign with nothing below it would read outside the stack.
            if (depth == 0)
                return;
        } else {
            if (depth < 2)
                return; // a missing operand: the item list's rules apply
            --depth;
        }
        steps.push_back(step);
    }
    if (depth != 1)
        return; // unconsumed items: only the last one counts
    fast_ = std::move(steps);
    // The stack is sized once here, so TryFastValue never grows it and just overwrites it from the
    // bottom on each call.
    fastStack_.assign(maxDepth, 0);
}

// Returns false, leaving result untouched, when a variable is missing or not a double, or when a
// divisor is zero; GetValue then walks the items, which give the variable error or the division's
// outcome.
bool TdsRPNExpr::TryFastValue(ExprValue& result) {
    double* stack = fastStack_.data();
    std::size_t top = 0;
    for (const FastStep& step : fast_) {
        switch (step.code) {
        case FastStep::Constant:
            stack[top++] = step.constant;
            break;
        case FastStep::Variable: {
            const ExprValue* v = step.variable->Lookup();
            if (v == nullptr || v->Kind() != ValueKind::Double)
                return false;
            stack[top++] = v->RawDouble();
            break;
        }
        case FastStep::Add:
            --top;
            stack[top - 1] += stack[top];
            break;
        case FastStep::Subtract:
            --top;
            stack[top - 1] -= stack[top];
            break;
        case FastStep::Multiply:
            --top;
            stack[top - 1] *= stack[top];
            break;
        case FastStep::Divide:
            --top;
            if (stack[top] == 0)
                return false;
            stack[top - 1] /= stack[top];
            break;
        case FastStep::Negate:
            stack[top - 1] = -stack[top - 1];
            break;
        }
    }
    // Position ends at -1, as the item walk leaves it after consuming the whole list.
    position_ = -1;
    result.SetDouble(stack[0]);
    return true;
}

void TdsRPNExpr::GetValue(ExprValue& result) {
    if (list_.empty())
        throw std::runtime_error("Expression missing.");
    // The fast program exists only when CompileFast accepted the list.
    if (!fast_.empty() && TryFastValue(result))
        return;
    // Only the last item is evaluated, and items outside its operand chain are ignored, as in a*b
    // c, which gives C's value.
    position_ = static_cast<int>(list_.size()) - 1;
    list_.back()->GetValue(result);
}

std::unique_ptr<TRPNObject> TdsRPNExpr::FindVariable(std::u16string_view token) {
    // Returns null when the collection lacks the name; the new item keeps the token's spelling
    // exactly as passed.
    if (variables_.IndexOf(token) < 0)
        return nullptr;
    return std::make_unique<TRPNStaticVariable>(*this, std::u16string(token));
}

bool TdsRPNExpr::IsAggregate() const {
    // Only function items are asked.
    for (const auto& item : list_)
        if (item->ObjectType() == TRPNObjectType::otFunction && item->IsAggregate())
            return true;
    return false;
}

void TdsRPNExpr::DoAggregate() {
    for (std::size_t i = 0; i < list_.size(); ++i) {
        if (list_[i]->ObjectType() != TRPNObjectType::otFunction)
            continue;
        // Position is set to the function's own index before its Aggregate runs, as it would be
        // during a backward walk.
        position_ = static_cast<int>(i);
        static_cast<TRPNFunction&>(*list_[i]).Aggregate();
    }
}

void TdsRPNExpr::Reset() {
    for (const auto& item : list_)
        if (item->ObjectType() == TRPNObjectType::otFunction)
            static_cast<TRPNFunction&>(*item).Reset();
}

void TdsRPNExpr::ThrowIndexError() const {
    // The message carries the Position that lay outside the list.
    throw EListError("List index out of bounds (" + std::to_string(position_) + ")");
}

} // namespace ferro
