#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// File and folder names compare without regard to letter case. The resolver
// maps a name as written onto the entry that exists on disk: for each
// component it takes an entry of exactly that name first, else an entry whose
// name is equal ignoring case (full Unicode case folding); when several match
// ignoring case, the one whose name is smallest in byte order wins. A
// component that does not exist, and everything after it, is kept as given,
// so that a write creates it under that name while a write to a name that
// matches an existing entry ignoring case reuses that entry.

// The entry of `dir` that `name` denotes: `name` itself when it exists, else
// the case-insensitive match; nothing when there is none.
std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, std::string_view name);

// `relative` resolved under the folder `base`. "/" and "\" both delimit
// components; empty and "." components are dropped. The result is `base`,
// "/" and the resolved components joined by "/" (just `base` when nothing
// remains). Symbolic links are followed as the system follows them when the
// path is opened.
std::string ResolvePath(const std::string& base, std::string_view relative);

// The same, but only when every component exists; nothing otherwise.
std::optional<std::string> ResolveExistingPath(const std::string& base, std::string_view relative);

// A whole path as our code builds it (absolute, or relative to the current
// folder, "/" as the only delimiter): returned unchanged when it exists as
// written, else resolved component by component from the root (or the current
// folder).
std::string ResolveCase(const std::string& path);

} // namespace ferro
