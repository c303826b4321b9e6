#pragma once

#include <stdexcept>

namespace ferro {

// Failures of form-file text: EParserError for text that is not well formed
// (raised before anything is applied), EReadError for a reading error that
// the error hook chose to raise.
class EFilerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EParserError : public EFilerError {
public:
    using EFilerError::EFilerError;
};
class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

} // namespace ferro
