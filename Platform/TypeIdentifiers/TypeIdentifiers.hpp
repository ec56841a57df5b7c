// TypeIdentifiers: the system's uniform type identifiers, reverse-DNS names of
// file kinds ("public.plain-text", "com.adobe.pdf", "public.c-source"), looked
// up by file-name extension. The index stores these strings in files.uttype,
// and the search filters read them: an image type starts with "public.image"
// or names a picture format, source code contains "source" or "script", a PDF
// is exactly "com.adobe.pdf".
//
// The table covers the extensions the extractor reads and the source, markup
// and configuration extensions of the code vocabulary. Source languages
// without a well-known identifier of their own are "public.source-code" (for
// programs) or "public.script" (for shells and scripting languages), so that
// every source file is still recognised as code.
//
// Extensions are given lower-case and without the dot (the caller applies its
// extension rule); nothing here touches the file system.
//
// Thread safety: the tables are built once on first use and then only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::TypeIdentifiers {

// The identifier that `extension` names as a kind of data; nothing when the
// table does not know it (callers fall back to "public.data").
[[nodiscard]] std::optional<std::string> forExtension(std::string_view extension);

// Whether a folder with this extension is a package: a document or bundle
// that the file manager shows as one file (iWork documents, applications,
// bundles, frameworks, plug-ins, libraries of photos and music, ...).
[[nodiscard]] bool isPackageExtension(std::string_view extension);

}  // namespace quarn::TypeIdentifiers
