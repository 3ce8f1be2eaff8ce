// The document type that the setup record may name: opening a document with the record's
// extension starts the product's program.
#pragma once

#include <string>
#include <string_view>

#include "format/records.hpp"
#include "product/product_family.hpp"

namespace quill {

// The program that opens the documents, installed below `destination`: the main program
// when AssocProgram equals ExeName, else the first shortcut slot (empty or not) that it
// equals; the verb caption is that slot's caption. Empty program when nothing matches.
struct AssociationProgram {
  std::wstring program;  // the whole slot text, arguments included
  std::string caption;
};
AssociationProgram ChooseAssociationProgram(const SetupRecord& record, std::wstring_view destination);

enum class AssociationOutcome {
  kNone,               // AssocExtension is empty
  kNotADocument,       // AssocExtension names no plain document extension: nothing written
  kNoProgram,          // AssocProgram matches no program: nothing written
  kRegistered,
};

// Writes the extension key, the document type key with its icon and two verbs, and the
// extension under the product's App Paths key, then tells the shell that associations
// changed. Nothing at all when AssocExtension is empty, is not a plain document extension
// (a program or shell type such as ".exe" or ".lnk", or a name without its dot such as
// "CLSID", would take over every file of that kind) or no program matches. Raises
// RegistryError at the first key or value that cannot be written.
AssociationOutcome RegisterFileAssociation(const SetupRecord& record, std::wstring_view destination);

}  // namespace quill
