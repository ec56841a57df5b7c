/*
 * Sorts file names into code and text by looking them up in fixed sets. PathNames::extension
 * decides the route: a name with an extension is looked up in the extension sets, one without in
 * names(). isReadable uses the narrower union readable(), isCode the wider all(), so build output
 * counts as code but is not read as text.
 */
#include "QuarnKit/Support/SourceFiles.hpp"

#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::SourceFiles {
namespace {

// Takes pointers because an initializer_list cannot hold references. An entry found in two sets is
// kept once.
Set unionOf(std::initializer_list<const Set*> sets) {
    Set out;
    for (const Set* s : sets) out.insert(s->begin(), s->end());
    return out;
}

}  // namespace

// Entries must be lower-case and without a dot, because they are compared with what
// PathNames::extension returns; an entry such as "Py" would never match. The header states the
// size of this set and of the unions built from it, so a new entry changes those figures too.
const Set& languages() {
    static const Set set{
        "js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts", "coffee", "vue", "svelte",
        "astro", "marko", "riot", "html", "htm", "xhtml", "ejs", "hbs", "handlebars",
        "mustache", "pug", "jade", "erb", "haml", "slim", "liquid", "njk", "twig", "jinja",
        "j2", "razor", "cshtml", "vbhtml", "css", "scss", "sass", "less", "styl", "stylus",
        "pcss", "postcss", "c", "h", "cc", "cpp", "cxx", "c++", "hpp", "hxx", "hh", "h++",
        "ino", "m", "mm", "swift", "rs", "go", "zig", "nim", "nims", "v", "odin", "d", "cr",
        "vala", "vapi", "java", "kt", "kts", "scala", "sc", "groovy", "gvy", "clj", "cljs",
        "cljc", "cljx", "cs", "csx", "fs", "fsi", "fsx", "vb", "vbs", "py", "pyi", "pyw",
        "pyx", "pxd", "rb", "rake", "ru", "php", "phtml", "pl", "pm", "t", "lua", "tcl", "r",
        "jl", "ex", "exs", "erl", "hrl", "dart", "hs", "lhs", "elm", "purs", "ml", "mli", "re",
        "rei", "res", "resi", "rkt", "scm", "ss", "lisp", "lsp", "el", "sml", "fun", "sig",
        "gd", "gdscript", "hx", "hxml", "sol", "move", "cairo", "raku", "sh", "bash", "zsh",
        "fish", "ksh", "csh", "tcsh", "ps1", "psm1", "psd1", "bat", "cmd", "awk", "nu",
        "expect", "applescript", "sql", "psql", "plsql", "ddl", "hql", "cql", "prisma",
        "graphql", "gql", "proto", "thrift", "avdl", "avsc", "fbs", "capnp", "ragel", "tf",
        "tfvars", "hcl", "nix", "bicep", "cue", "jsonnet", "libsonnet", "sentinel",
        "dockerfile", "containerfile", "cmake", "mk", "make", "mak", "ninja", "bzl", "bazel",
        "star", "gradle", "sbt", "just", "gyp", "gypi", "pri", "pro", "cabal", "opam", "dune",
        "asm", "s", "nasm", "wat", "glsl", "hlsl", "metal", "wgsl", "vert", "frag", "geom",
        "comp", "tesc", "tese", "shader", "cginc", "usf", "ush", "f", "f77", "f90", "f95",
        "f03", "f08", "for", "ftn", "pas", "pp", "dpr", "bas", "cls", "cob", "cbl", "cpy",
        "adb", "ads", "ada", "rexx", "abap", "as", "ahk", "au3", "vhd", "vhdl", "sv", "svh",
        "verilog", "vim", "vimrc", "matlab", "sce", "sci", "do", "ado", "sas", "st", "4th",
        "forth", "bf", "ml4", "idr", "agda", "lean", "coq", "thy", "tla",
    };
    return set;
}

const Set& configuration() {
    static const Set set{
        "json", "jsonc", "json5", "yaml", "yml", "toml", "ini", "cfg", "conf", "config",
        "properties", "env", "example", "sample", "template", "dist", "xml", "xsd", "xsl",
        "xslt", "dtd", "rng", "webmanifest", "pbtxt", "textproto", "pbxproj", "xcconfig",
        "xcscheme", "xcworkspacedata", "entitlements", "xcprivacy", "storyboard", "xib",
        "csproj", "vbproj", "fsproj", "vcxproj", "sln", "resx", "nuspec", "gemspec", "podspec",
        "cartfile", "resolved", "mod", "sum", "npmrc", "nvmrc", "code-workspace",
        "editorconfig", "prettierrc", "eslintrc", "babelrc", "browserslistrc", "service",
        "timer", "socket", "target", "patch", "diff", "rej", "orig",
    };
    return set;
}

// Kept out of readable(), so moving an extension from here to languages() or configuration() makes
// isReadable accept it.
const Set& artifacts() {
    static const Set set{
        "map", "lock", "o", "obj", "a", "lib", "so", "dylib", "dll", "exe", "pdb", "class",
        "jar", "war", "ear", "aar", "apk", "aab", "ipa", "dex", "pyc", "pyo", "pyd", "whl",
        "egg", "gem", "nupkg", "rlib", "rmeta", "bc", "wasm", "metallib", "nib", "car",
        "xcuserstate", "tfstate", "snap", "tsbuildinfo", "plist",
    };
    return set;
}

// Matched against the whole name, not an extension. "dockerfile" is in languages() as well, so
// both "Dockerfile" and "web.dockerfile" are recognised.
const Set& names() {
    static const Set set{
        "makefile", "gnumakefile", "dockerfile", "containerfile", "justfile", "rakefile",
        "gemfile", "podfile", "brewfile", "procfile", "jenkinsfile", "vagrantfile", "fastfile",
        "appfile", "matchfile", "deliverfile", "snapfile", "guardfile", "berksfile",
        "caddyfile", "doxyfile", "build", "workspace", "meson", "sconstruct", "sconscript",
        "kbuild",
    };
    return set;
}

// Calling languages() and configuration() inside the initialiser builds them first, so the union
// does not depend on the order in which static objects are set up.
const Set& readable() {
    static const Set set = unionOf({&languages(), &configuration()});
    return set;
}

const Set& all() {
    static const Set set = unionOf({&languages(), &configuration(), &artifacts()});
    return set;
}

bool isReadable(std::string_view name) {
    std::string ext = PathNames::extension(name);
    // An extension settles the answer and names() is not asked: "Makefile.am" is not readable
    // although "Makefile" is.
    if (!ext.empty()) return readable().count(ext) > 0;
    // The whole argument is compared, so a folder in front, as in "src/Makefile", would prevent a
    // match.
    return names().count(PathNames::asciiLowercased(name)) > 0;
}

bool isCode(std::string_view name, std::string_view uttype) {
    std::string ext = PathNames::extension(name);
    // The type identifier plays no part for a name without an extension.
    if (ext.empty()) return names().count(PathNames::asciiLowercased(name)) > 0;
    if (all().count(ext) > 0) return true;
    // Reached only for an extension that is not in all(). An unlisted one with type
    // "public.python-script" is code because the type contains "script"; with an empty type both
    // searches fail and the answer is false.
    return uttype.find("source") != std::string_view::npos ||
           uttype.find("script") != std::string_view::npos;
}

}  // namespace quarn::SourceFiles
