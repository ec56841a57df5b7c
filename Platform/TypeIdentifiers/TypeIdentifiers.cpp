/*
 * Maps a file name extension to a uniform type identifier and tells which extensions name
 * packages, that is, folders shown as one file. The rows of a constant list are turned round on
 * first use into a hash map from extension to identifier, which later lookups share. The package
 * list is separate and the two functions do not consult each other: "pages", "numbers" and "key"
 * are in both, while "app" is a package without an identifier here. Both match exactly, so callers
 * pass the extension in lower case and without its dot.
 */
#include "Platform/TypeIdentifiers/TypeIdentifiers.hpp"

#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

namespace quarn::TypeIdentifiers {
namespace {

// Row has to stay an aggregate. Brace initialisation then ties the array behind each
// initializer_list to the life of kRows; passed through a constructor, that array would be gone
// once the row was built, and table() would read an array that no longer exists.
struct Row {
    std::string_view identifier;
    std::initializer_list<std::string_view> extensions;
};

// One row per identifier; an extension appears in one row only.
const Row kRows[] = {
    // Text and documents.
    {"public.plain-text", {"txt", "text", "rst", "adoc", "asciidoc", "org"}},
    {"public.log", {"log"}},
    {"net.daringfireball.markdown", {"md", "markdown", "mdx"}},
    {"public.rtf", {"rtf"}},
    {"public.comma-separated-values-text", {"csv"}},
    {"public.tab-separated-values-text", {"tsv"}},
    {"org.tug.tex", {"tex"}},
    {"com.adobe.pdf", {"pdf"}},
    {"org.openxmlformats.wordprocessingml.document", {"docx"}},
    {"org.openxmlformats.spreadsheetml.sheet", {"xlsx"}},
    {"org.openxmlformats.presentationml.presentation", {"pptx"}},
    {"com.apple.iwork.pages.sffpages", {"pages"}},
    {"com.apple.iwork.numbers.sffnumbers", {"numbers"}},
    {"com.apple.iwork.keynote.sffkey", {"key"}},
    {"com.lottiefiles.lottie", {"lottie"}},

    // Pictures.
    {"public.png", {"png"}},
    {"public.jpeg", {"jpg", "jpeg"}},
    {"public.heic", {"heic"}},
    {"public.heif", {"heif"}},
    {"com.compuserve.gif", {"gif"}},
    {"public.tiff", {"tiff", "tif"}},
    {"com.microsoft.bmp", {"bmp"}},
    {"org.webmproject.webp", {"webp"}},
    {"public.svg-image", {"svg"}},

    // Program source with identifiers of their own.
    {"public.c-source", {"c"}},
    {"public.c-header", {"h"}},
    {"public.c-plus-plus-source", {"cc", "cpp", "cxx", "c++", "ino"}},
    {"public.c-plus-plus-header", {"hpp", "hxx", "hh", "h++"}},
    {"public.objective-c-source", {"m"}},
    {"public.objective-c-plus-plus-source", {"mm"}},
    {"public.swift-source", {"swift"}},
    {"com.sun.java-source", {"java"}},
    {"com.netscape.javascript-source", {"js", "jsx", "mjs", "cjs"}},
    {"public.typescript-source", {"ts", "tsx", "mts", "cts"}},
    {"public.assembly-source", {"asm", "s", "nasm"}},
    {"public.pascal-source", {"pas", "pp", "dpr"}},
    {"public.fortran-source", {"f", "f77", "f90", "f95", "f03", "f08", "for", "ftn"}},
    {"public.ada-source", {"adb", "ads", "ada"}},
    {"public.make-source", {"mk", "make", "mak"}},
    {"public.html", {"html", "htm"}},
    {"public.xhtml", {"xhtml"}},
    {"public.css", {"css"}},

    // Scripts.
    {"public.python-script", {"py", "pyi", "pyw"}},
    {"public.ruby-script", {"rb", "rake", "ru"}},
    {"public.perl-script", {"pl", "pm"}},
    {"public.php-script", {"php", "phtml"}},
    {"public.shell-script", {"sh"}},
    {"public.bash-script", {"bash"}},
    {"public.zsh-script", {"zsh"}},
    {"public.csh-script", {"csh", "tcsh"}},
    {"public.ksh-script", {"ksh"}},
    {"public.tcl-script", {"tcl"}},
    {"com.apple.applescript.text", {"applescript"}},
    {"public.script",
     {"fish", "ps1", "psm1", "psd1", "bat", "cmd", "awk", "nu", "expect", "vbs", "lua", "r",
      "raku", "rexx", "ahk", "au3", "vim", "vimrc", "matlab", "sce", "sci", "do", "ado", "sas",
      "gd", "gdscript"}},

    // Every other programming, markup, style, query, build and shader language.
    {"public.source-code",
     {"coffee", "vue", "svelte", "astro", "marko", "riot", "ejs", "hbs", "handlebars", "mustache",
      "pug", "jade", "erb", "haml", "slim", "liquid", "njk", "twig", "jinja", "j2", "razor",
      "cshtml", "vbhtml", "scss", "sass", "less", "styl", "stylus", "pcss", "postcss", "rs",
      "go", "zig", "nim", "nims", "v", "odin", "d", "cr", "vala", "vapi", "kt", "kts", "scala",
      "sc", "groovy", "gvy", "clj", "cljs", "cljc", "cljx", "cs", "csx", "fs", "fsi", "fsx",
      "vb", "pyx", "pxd", "t", "jl", "ex", "exs", "erl", "hrl", "dart", "hs", "lhs", "elm",
      "purs", "ml", "mli", "re", "rei", "res", "resi", "rkt", "scm", "ss", "lisp", "lsp", "el",
      "sml", "fun", "sig", "hx", "hxml", "sol", "move", "cairo", "sql", "psql", "plsql", "ddl",
      "hql", "cql", "prisma", "graphql", "gql", "proto", "thrift", "avdl", "avsc", "fbs",
      "capnp", "ragel", "tf", "tfvars", "hcl", "nix", "bicep", "cue", "jsonnet", "libsonnet",
      "sentinel", "dockerfile", "containerfile", "cmake", "ninja", "bzl", "bazel", "star",
      "gradle", "sbt", "just", "gyp", "gypi", "pri", "pro", "cabal", "opam", "dune", "wat",
      "glsl", "hlsl", "metal", "wgsl", "vert", "frag", "geom", "comp", "tesc", "tese", "shader",
      "cginc", "usf", "ush", "bas", "cls", "cob", "cbl", "cpy", "abap", "as", "vhd", "vhdl",
      "sv", "svh", "verilog", "st", "4th", "forth", "bf", "ml4", "idr", "agda", "lean", "coq",
      "thy", "tla"}},

    // Configuration, project and manifest files.
    {"public.json", {"json", "jsonc", "json5", "webmanifest", "code-workspace"}},
    {"public.yaml", {"yaml", "yml"}},
    {"public.xml",
     {"xml", "xsd", "xsl", "xslt", "dtd", "rng", "xcscheme", "xcworkspacedata", "entitlements",
      "xcprivacy", "storyboard", "xib", "csproj", "vbproj", "fsproj", "vcxproj", "resx",
      "nuspec"}},
    {"com.apple.property-list", {"plist"}},
    {"public.patch-file", {"patch", "diff"}},
    {"public.configuration-text",
     {"toml", "ini", "cfg", "conf", "config", "properties", "env", "example", "sample",
      "template", "dist", "pbtxt", "textproto", "pbxproj", "xcconfig", "sln", "gemspec",
      "podspec", "cartfile", "resolved", "mod", "sum", "npmrc", "nvmrc", "editorconfig",
      "prettierrc", "eslintrc", "babelrc", "browserslistrc", "service", "timer", "socket",
      "target", "rej", "orig"}},
};

// The extension-to-identifier map, built by the first call. The language runs the initialiser of a
// local static once even if several threads arrive together, and the map is const afterwards, so
// lookups need no lock.
const std::unordered_map<std::string_view, std::string_view>& table() {
    static const auto map = [] {
        // Keys and values are views of the literals in kRows, which live as long as the program,
        // so no text is copied.
        std::unordered_map<std::string_view, std::string_view> out;
        for (const Row& row : kRows) {
            // The row for public.jpeg adds "jpg" and "jpeg" with the same identifier. emplace
            // keeps the entry already there, so if an extension were listed twice the earlier row
            // would win without any error.
            for (std::string_view extension : row.extensions) out.emplace(extension, row.identifier);
        }
        return out;
    }();
    return map;
}

}  // namespace

// The extension alone decides; the file's content is not seen. So "h" gives public.c-header even
// for a C++ header, "m" gives Objective-C and "ts" TypeScript. An extension in no row gives
// nullopt, as do ".swift" and "SWIFT", where "swift" gives public.swift-source.
std::optional<std::string> forExtension(std::string_view extension) {
    auto it = table().find(extension);
    if (it == table().end()) return std::nullopt;
    // A copy, so the caller's result does not depend on the table.
    return std::string(it->second);
}

// The name alone is tested, so a true result does not prove that the path is a folder.
bool isPackageExtension(std::string_view extension) {
    // Built once, on the first call, and only read after that. Entries are in lower case, so
    // "dSYM" has to arrive as "dsym" to be found.
    static const std::unordered_set<std::string_view> packages{
        "pages",   "numbers",     "key",          "app",       "bundle",      "framework",
        "plugin",  "kext",        "appex",        "xpc",       "prefpane",    "qlgenerator",
        "mdimporter", "saver",    "rtfd",         "xcodeproj", "xcworkspace", "playground",
        "xcarchive", "dsym",      "docset",       "photoslibrary", "musiclibrary", "logicx",
        "band",    "fcpbundle",   "imovielibrary", "sparsebundle", "pkg",      "mpkg",
    };
    return packages.contains(extension);
}

}  // namespace quarn::TypeIdentifiers
