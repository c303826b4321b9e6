#pragma once

#include "shared/text/common_errors.h"
#include "shared/text/date_time.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ferro {

// The version of a program file and its creation and last-write times.
//
// Windows executables (the client program builds) give the fixed file
// version and seven entries of the string table of their version resource's
// first translation: CompanyName, FileDescription, FileVersion (as
// FileVersionText), InternalName, LegalCopyright, ProductName and
// ProductVersion. Our own running program gives the project version.
class TFileVersionInfo {
public:
    TFileVersionInfo() = default;

    // Reads the version of FileName. A file without a readable version
    // resource (missing, not an executable, truncated, or without a
    // translation) leaves every field as it was. Otherwise sets the numbers,
    // the strings and the dates; throws std::system_error when the file's
    // attributes cannot be read.
    void GetInfoFor(const std::string& fileName);

    std::uint16_t Major() const { return major_; }
    std::uint16_t Minor() const { return minor_; }
    std::uint16_t Release() const { return release_; }
    std::uint16_t Build() const { return build_; }
    // The birth time when the file system records one, else the last write
    // time; local time.
    TDateTime DateCreated() const { return dateCreated_; }
    // The last write time, local time.
    TDateTime DatemModified() const { return dateModified_; }
    // The four numbers joined by ".".
    std::string FileVersion() const;

    const std::string& CompanyName() const { return companyName_; }
    const std::string& FileDescription() const { return fileDescription_; }
    const std::string& FileVersionText() const { return fileVersionText_; }
    const std::string& InternalName() const { return internalName_; }
    const std::string& LegalCopyright() const { return legalCopyright_; }
    const std::string& ProductName() const { return productName_; }
    const std::string& ProductVersion() const { return productVersion_; }

private:
    std::uint16_t major_ = 0;
    std::uint16_t minor_ = 0;
    std::uint16_t release_ = 0;
    std::uint16_t build_ = 0;
    TDateTime dateCreated_ = 0;
    TDateTime dateModified_ = 0;
    std::string companyName_;
    std::string fileDescription_;
    std::string fileVersionText_;
    std::string internalName_;
    std::string legalCopyright_;
    std::string productName_;
    std::string productVersion_;
};

// The first `parts` numbers (1 to 4) of the file's version joined by ".";
// empty when parts is 0 or less. A file without a version gives zeros
// ("0.0" for 2 parts).
std::string GetFileVersionString(const std::string& fileName, int parts);

// True when Other is a greater version than Current. Each text holds up to
// four decimal integers separated by "."; a missing number counts as -1 and
// numbers beyond the fourth are not read. Throws EConvertError for a number
// that is empty or not a 32-bit decimal integer.
bool IsNewerVersion(const std::string& current, const std::string& other);

// Value with bit number Bit cleared, bits counted from 1; the shift count is
// taken modulo 32, so Bit 0 clears the highest bit.
std::int32_t ClearBit(std::int32_t value, std::uint8_t bit);

} // namespace ferro
