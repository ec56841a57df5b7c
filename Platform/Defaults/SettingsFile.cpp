/*
 * Keeps typed values in an in-memory JSON document that is read from disk once and written back
 * whole. value(), set(), remove() and wasReset() each take the mutex and then call load(), which
 * does its work only the first time. set() and remove() go on to change the document and hand it
 * to save(), which steers by the flags load() left about what it found. The file helpers report
 * failure by throwing; save() turns that into a line on standard error, and the document in memory
 * keeps the change.
 */
#include "Platform/Defaults/SettingsFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "Platform/Defaults/Base64.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/Linux/PosixError.hpp"
#include "Platform/Linux/PrivateFiles.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace quarn {
namespace {

// A settings file is a few hundred bytes; anything near this size is not one.
constexpr std::uintmax_t kLargestFile = 4 * 1024 * 1024;

void tell(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

// An unknown kind, a value that does not fit its kind and undecodable base64 all give nullopt, so
// a caller cannot tell them from a missing key.
std::optional<DefaultsValue> decodeMember(const Json& member) {
    if (!member.is_object() || member.size() != 1) return std::nullopt;
    const std::string& kind = member.begin().key();
    const Json& value = member.begin().value();
    if (kind == "bool" && value.is_boolean()) return value.get<bool>();
    if (kind == "int" && value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so 9223372036854775808 (one above
        // the int64 maximum) arrives here intact. Without this test the conversion below would
        // turn it into a negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    // Any JSON number will do, since a hand-edited {"double": 1} is parsed as an integer; it reads
    // as 1.0.
    if (kind == "double" && value.is_number()) return value.get<double>();
    if (kind == "string" && value.is_string()) return value.get<std::string>();
    if (kind == "data" && value.is_string()) {
        if (auto bytes = Base64::decode(value.get_ref<const std::string&>())) return DefaultsValue(std::move(*bytes));
    }
    return std::nullopt;
}

// The inverse of decodeMember(): true becomes {"bool": true}. The kind names must match the ones
// tested there, or a saved value reads as absent.
Json encodeMember(const DefaultsValue& value) {
    struct Encoder {
        Json operator()(bool v) const { return {{"bool", v}}; }
        Json operator()(std::int64_t v) const { return {{"int", v}}; }
        Json operator()(double v) const { return {{"double", v}}; }
        Json operator()(const std::string& v) const { return {{"string", v}}; }
        Json operator()(const DefaultsData& v) const { return {{"data", Base64::encode(v)}}; }
    };
    return std::visit(Encoder{}, value);
}

// Creates `folder` and its missing parents, each with mode 0700.
void makeFolder(const fs::path& folder) {
    if (!folder.empty() && !PrivateFiles::makeFolders(folder)) throw PosixError("mkdir " + folder.string(), errno);
}

// An older settings file, or its folder, may be readable by others.
void tightenOld(const fs::path& path) {
    if (BaseDirectories::isOwnFolder(path.parent_path())) PrivateFiles::tighten(path.parent_path());
    PrivateFiles::tighten(path);
}

// write() may take only part of the bytes: if it takes 100 of 300, the next turn starts at byte
// 100. A call interrupted by a signal is repeated.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw PosixError("write " + path.string(), errno);
        bytes.remove_prefix(std::size_t(written));
    }
}

// A rename changes the folder, not the file, so flushing the file alone does not make the new name
// survive a crash.
void syncFolder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) throw PosixError("fsync " + folder.string(), errno);
}

// Replaces `target` by `bytes` through a flushed temporary file and a rename.
void replaceAtomically(const fs::path& target, std::string_view bytes) {
    // The temporary file sits beside the target because rename() cannot cross file systems.
    // mkostemp() fills in the X's in this same string, so the later steps and the unlink use the
    // real name.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) throw PosixError("mkstemp " + temporary, errno);
    try {
        if (::fchmod(fd.get(), 0600) != 0) throw PosixError("chmod " + temporary, errno);
        writeAll(fd.get(), bytes, temporary);
        // The contents must reach the disk before the rename, or a crash could leave the settings
        // name on an incomplete file.
        if (::fsync(fd.get()) != 0) throw PosixError("fsync " + temporary, errno);
        fd = FileDescriptor();
        if (::rename(temporary.c_str(), target.c_str()) != 0) throw PosixError("rename " + target.string(), errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block, since after the rename there is no temporary name left to unlink.
    syncFolder(target.parent_path());
}

}  // namespace

struct SettingsFile::State {
    std::mutex mutex;
    // State below is guarded by mutex.
    bool loaded = false;
    bool damaged = false;  // the file on disk is kept aside before the next write
    bool foundDamaged = false;  // the file read was damaged: every key started from its default
    bool frozen = false;   // a link to a damaged file: nothing is written
    bool linked = false;   // the file read was a link, which the next write replaces
    // ordered_json keeps members in the order they were read or added, so a rewrite does not
    // shuffle the file.
    Json document = Json::object();
};

SettingsFile::SettingsFile(fs::path path) : path_(std::move(path)), state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to destroy it.
SettingsFile::~SettingsFile() = default;

fs::path SettingsFile::defaultPath() { return BaseDirectories::configHome() / "Quarn" / "settings.json"; }

namespace {

// The document of `path`; an empty one when there is no file. Throws
// std::runtime_error with the reason when the file is damaged.
Json readDocument(const fs::path& path) {
    std::error_code error;
    // status() follows links, so a link whose target is missing counts as no file and gives an
    // empty document.
    const auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return Json::object();
    if (status.type() != fs::file_type::regular) throw std::runtime_error("not a regular file");
    const auto size = fs::file_size(path, error);
    if (error) throw std::runtime_error(error.message());
    // Checked before the buffer is allocated, as its length comes from the file's size.
    if (size > kLargestFile) throw std::runtime_error("too large");
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) throw PosixError("open", errno);
    std::string bytes(size, '\0');
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // The file may have shrunk since its size was taken; the unread tail of zero bytes must not
    // reach the parser.
    bytes.resize(read);
    Json document = Json::parse(bytes, nullptr, false);
    if (document.is_discarded()) throw std::runtime_error("not JSON");
    if (!document.is_object()) throw std::runtime_error("not a JSON object");
    return document;
}

// Call with the mutex held. `state` is auto because State is a private type that a free function
// cannot name.
void load(const fs::path& path, auto& state) {
    if (state.loaded) return;
    // Set before reading, so a failed read is not tried again and later calls keep the in-memory
    // document.
    state.loaded = true;
    std::error_code error;
    state.linked = fs::is_symlink(path, error);
    tightenOld(path);
    try {
        state.document = readDocument(path);
    } catch (const std::exception& failure) {
        state.foundDamaged = true;
        if (!state.linked) {
            state.damaged = true;
            tell("settings file " + path.string() + " is damaged (" + failure.what() + "); using the defaults");
            return;
        }
        // The link's target may be any file the user can write: it is
        // neither moved aside nor replaced.
        state.frozen = true;
        tell("settings file " + path.string() + " links to a damaged file (" + failure.what() +
             "); using the defaults, and changes hold until Quarn quits");
    }
}

// Call with the mutex held, after load().
void save(const fs::path& path, auto& state) {
    if (state.frozen) return;
    try {
        makeFolder(path.parent_path());
        if (state.damaged) {
            const fs::path kept = path.string() + ".damaged";
            std::error_code error;
            // rename() replaces an earlier kept file by itself but cannot put a file over a
            // directory, so a directory of that name goes first.
            if (fs::is_directory(kept, error)) fs::remove_all(kept, error);
            // ENOENT means the damaged file has vanished since it was read, which leaves nothing
            // to keep.
            if (::rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT)
                throw PosixError("keep " + kept.string(), errno);
            // Cleared once the old file is aside, so that a later save does not move a good file
            // over the kept one.
            state.damaged = false;
        }
        // The rename replaces the link itself, never its target.
        replaceAtomically(path, state.document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        if (state.linked) {
            state.linked = false;
            tell("settings file " + path.string() +
                 " was a link; it is now a file of its own, and the link's target is left as it was");
        }
    } catch (const std::exception& failure) {
        tell(std::string("cannot save the settings (") + failure.what() + "); the change holds until Quarn quits");
    }
}

}  // namespace

std::optional<DefaultsValue> SettingsFile::value(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    load(path_, *state_);
    const auto member = state_->document.find(key);
    if (member == state_->document.end()) return std::nullopt;
    return decodeMember(*member);
}

void SettingsFile::set(const std::string& key, DefaultsValue value) {
    std::lock_guard lock(state_->mutex);
    load(path_, *state_);
    // Replaces a present member in place, even one of unreadable shape; a new key goes at the end.
    state_->document[key] = encodeMember(value);
    save(path_, *state_);
}

bool SettingsFile::wasReset() const {
    std::lock_guard lock(state_->mutex);
    load(path_, *state_);
    return state_->foundDamaged;
}

void SettingsFile::remove(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    load(path_, *state_);
    state_->document.erase(key);
    save(path_, *state_);
}

}  // namespace quarn
