#pragma once
// Names of export products: the filename rule every export applies to its request's `filename`
// and the extension rule of the PDF and package exports.

#include <optional>
#include <string>
#include <string_view>

namespace server::exports {

inline constexpr std::string_view kInvalidFilename = "Invalid filename";

// The name without white space (Unicode White_Space) at either end, or nothing when it is
// refused: empty after trimming, or holding "/", "\", ".." anywhere, or a NUL byte (which a
// path would silently cut short).
std::optional<std::string> check_filename(std::string_view filename);

// The name unchanged when it ends with `extension` (compared byte for byte), else the name with
// the extension appended: "talk.PDF" and ".pdf" give "talk.PDF.pdf".
std::string with_extension(std::string name, std::string_view extension);

// The product's path relative to the project directory: "exports/{name}".
std::string export_path(std::string_view name);

}  // namespace server::exports
