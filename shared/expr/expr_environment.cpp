/*
 * Implements the function registry of an expression environment and the generic evaluation of a
 * function call. RegisterFunction keeps functions_ sorted by case-insensitive ASCII name, so
 * FindFunction can binary-search it and return a new instance from the class's factory. During
 * evaluation, TRPNFunction::GetValue steps back past its own item and fills Params from the
 * postfix list. It then checks the values against the class's ParamTypes letters and computes the
 * result through the class's Calc procedure. The data-field and variable hooks throw by default,
 * and derived environments override them.
 */
#include "shared/expr/expr_environment.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <algorithm>

namespace ferro {

namespace {

// Case-insensitive order of function names.
int CompareNames(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = AsciiToUpper(a[i]);
        const char y = AsciiToUpper(b[i]);
        // Characters compare as unsigned bytes, so any byte above 127 sorts after every ASCII
        // character.
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter sorts first, e.g. ABS before ABSX.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// This is used only in the message for a failed check, so in practice it receives B, D, N or S.
std::string TypeName(char letter) {
    switch (letter) {
    case 'B':
        return "Boolean";
    case 'D':
        return "DateTime";
    case 'N':
        return "Number";
    default:
        return "String";
    }
}

// Four words from std::random_device feed a seed_seq, so each environment gets its own seed when
// it is constructed.
std::mt19937 SeededEngine() {
    std::random_device device; // the system's random source
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
}

} // namespace

// --- functions ---

TdsExprEnvironment& TRPNFunction::Environment() const {
    return *Owner->Environment(); // function items exist only with an environment
}

// StepBack moves the read position off this item. Parameters are then read from the last to the
// first, because in postfix order the last argument lies directly before the function item.
void TRPNFunction::GetValue(ExprValue& result) {
    Owner->StepBack();
    // i-- > 0 counts from size-1 down to 0 without unsigned wrap-around, and a function with no
    // parameters runs no iterations.
    for (std::size_t i = Params.size(); i-- > 0;)
        EvaluateParam(i);
    CheckParams();
    Calc(result);
}

// The owner fills Params[index] from the value at its current read position.
void TRPNFunction::EvaluateParam(std::size_t index) {
    Owner->ValueAtPosition(Params[index]);
}

// A class without a Calc procedure must override this method, as the aggregates do; otherwise
// evaluation fails here.
void TRPNFunction::Calc(ExprValue& result) {
    if (class_->Calc == nullptr)
        throw EExprException("Function " + std::string(class_->FunctionName) +
                             " cannot calculate.");
    class_->Calc(*this, result);
}

// Only as many parameters are checked as both ParamTypes and Params have. A, V and any other
// letter accept every value.
void TRPNFunction::CheckParams() {
    const std::string_view types = class_->ParamTypes;
    for (std::size_t k = 0; k < types.size() && k < Params.size(); ++k) {
        ExprValue& p = Params[k];
        bool ok = true;
        switch (types[k]) {
        case 'B':
            ok = p.Kind() == ValueKind::Boolean;
            break;
        case 'D':
            ok = p.Kind() == ValueKind::Double || p.Kind() == ValueKind::DateTime;
            break;
        case 'N':
            ok = p.IsNumberKind();
            break;
        case 'S':
            // S is the only letter that converts its argument: a null or empty value becomes the
            // empty string before the check, so it passes.
            if (p.IsNull() || p.IsEmpty())
                p = ExprValue(std::u16string());
            ok = p.IsString();
            break;
        default:
            break;
        }
        // The message counts parameters from 1 and shows the value as text through the owner's
        // settings. For a null value that conversion throws its own error first.
        if (!ok)
            throw EExprException("Parameter " + std::to_string(k + 1) + " should be of type " +
                                 TypeName(types[k]) + ". Value of parameter is " +
                                 p.ToUtf8(Settings()) + ".");
    }
}

// --- environment ---

TdsExprEnvironment::TdsExprEnvironment()
    : clock_(&SystemClock::Instance()), random_(SeededEngine()) {}

// Entries are destroyed one at a time, from the last to the first.
TdsExprEnvironment::~TdsExprEnvironment() {
    while (!functions_.empty())
        functions_.pop_back();
}

// lower_bound gives the first entry not less than the name. That is both the insert point that
// keeps the order and the only place a case-insensitive duplicate can be.
void TdsExprEnvironment::RegisterFunction(const TRPNFunctionClass& cls) {
    const auto at = std::lower_bound(
        functions_.begin(), functions_.end(), cls.FunctionName,
        [](const Entry& e, std::string_view name) { return CompareNames(e.Name, name) < 0; });
    // A second class with the same name in any case is ignored, and no error is raised.
    if (at != functions_.end() && CompareNames(at->Name, cls.FunctionName) == 0)
        return; // the first registration stays
    auto item = std::make_unique<TRPNFunctionItem>();
    item->CClass = &cls;
    functions_.insert(at, Entry{std::string(cls.FunctionName), std::move(item)});
}

std::unique_ptr<TRPNFunction> TdsExprEnvironment::FindFunction(TdsRPNExpr& expr,
                                                               std::u16string_view token) const {
    std::string name;
    name.reserve(token.size());
    // A character above 127 can never match, so the search ends before it starts. Every other unit
    // narrows to char without change.
    for (char16_t c : token) {
        if (c > 127)
            return nullptr; // registered names are ASCII
        name.push_back(static_cast<char>(c));
    }
    const auto at = std::lower_bound(
        functions_.begin(), functions_.end(), name,
        [](const Entry& e, std::string_view n) { return CompareNames(e.Name, n) < 0; });
    if (at == functions_.end() || CompareNames(at->Name, name) != 0)
        return nullptr;
    const TRPNFunctionClass& cls = *at->Item->CClass;
    // Every call makes a new instance through the class's factory, so each call site in an
    // expression has its own Params.
    return cls.Create(expr, cls);
}

// By default no data field exists, so every name throws and result is never written.
void TdsExprEnvironment::CalcDataField(const std::u16string& fieldName, ExprValue&) {
    throw EExprException("Can't find data field " + Utf16ToUtf8(fieldName) + ".");
}

void TdsExprEnvironment::CalcVariable(const std::u16string& variableName, ExprValue&) {
    throw EExprException("Can't find variable " + Utf16ToUtf8(variableName) + ".");
}

// Throws for every name just as CalcVariable does, so no value is ever returned.
bool TdsExprEnvironment::IsVariableNull(const std::u16string& variableName) {
    throw EExprException("Can't find variable " + Utf16ToUtf8(variableName) + ".");
}

} // namespace ferro
