// DetachedProcess: starts another person's program that lives on by itself,
// as QProcess::startDetached does (a session of its own, its standard
// streams on /dev/null, no other descriptor of this process), but with the
// descriptor limit this process was given (DescriptorLimit::restoreInChild),
// which QProcess::startDetached cannot give it.
//
// Thread safety: any thread; everything the children need is made before
// they are forked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarn::DetachedProcess {

// Starts `program` (a path, not looked up on PATH) with `arguments`, in the
// current folder and environment. Returns false, having started nothing,
// when it could not be executed (errno says why).
[[nodiscard]] bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace quarn::DetachedProcess
