// What belongs to the product. The install steps and the removal ask the same questions of
// the setup record and of the values read back from the registry, so each rule lives here
// once; the removal deletes only what these rules say the installation made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The product family whose installations register a COM shell extension and AutoPlay
// handlers: the install registers them and the removal unregisters them for the same titles.
bool UsesFamilyRegistrations(std::string_view title);

// A name that can stand as one registry key below a shared key (the Uninstall or App Paths
// key): 1 to 255 characters, no "\" or "/" (in either text form), no control characters,
// not "." or "..", and not only blanks.
bool IsUsableKeyName(std::string_view name);
bool IsUsableKeyName(std::wstring_view name);

// A plain document extension the installer may point at its document type: "." and 1 to
// 254 more characters, no separator, blank, control or wildcard character, and not one of
// the extensions through which the shell runs programs or follows links (".exe", ".lnk",
// ".bat", ...). Letter case is ignored.
bool IsDocumentExtension(std::string_view extension);

// The per-user key "software\MAKER\PRODUCT" that a program group "\MAKER\PRODUCT" names,
// or empty when the group is not two plain names or MAKER is a key the system and other
// programs share ("Microsoft", "Classes", "Policies", ...).
std::wstring PerUserKeyOf(std::wstring_view program_group);

// The program a service's image path runs: the quoted part, or the text up to the first
// blank when it is not quoted.
std::wstring ServiceProgramOf(std::wstring_view image_path);

enum class ServiceOwner {
  kMissing,  // no service of that name
  kProduct,  // its program lies inside the product's folder
  kForeign,  // anything else, a service whose configuration cannot be read included
};

// Whose the service `name` is, judged by where its program lies. A service is stopped,
// deleted or replaced only when it is the product's.
ServiceOwner OwnerOfService(const std::string& name, std::wstring_view folder);

}  // namespace quill
