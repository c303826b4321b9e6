#pragma once

#include <stdexcept>

namespace ferro {

// A value that cannot be converted: a text that should have been a number,
// date or time, or an object that cannot be assigned to another ("Cannot
// assign a X to a Y"). One class for all of them, so that a caller catches
// every conversion failure the same way.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A list index outside the list ("List index out of bounds (n)"), of an
// object list or of an expression's item list.
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ferro
