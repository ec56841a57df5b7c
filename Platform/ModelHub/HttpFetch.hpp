// HttpFetch: the two HTTP transfers the hub client makes, over libcurl: a
// small GET into memory and a download into a file.
//
// Both follow redirects (the hub sends large files to a content server),
// speak only HTTP and HTTPS, send no user agent, give up on a connection that
// cannot be made within 30 s or that moves under one byte a second for 60 s,
// and treat any status of 400 or above as failure.
//
// Thread safety: every call uses its own curl handle; calls may run on
// several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quarn::HttpFetch {

// The body of `url`. Throws ModelHubError: NotFound on 404, BadResponse on
// another failing status or a body above `maxBytes`, Network when the
// transfer fails.
[[nodiscard]] std::string get(const std::string& url, std::size_t maxBytes);

// Writes the body of `url` to the open file descriptor `fd`, calling
// `onBytes(count)` as bytes arrive. Stops early when `cancelled` becomes true
// or more than `expectedBytes` arrive. Throws ModelHubError: NotFound on 404,
// BadResponse on another failing status, SizeMismatch when the body is not
// `expectedBytes` long, IO when the file cannot be written, Network when the
// transfer fails or is cancelled.
void download(const std::string& url, int fd, std::uint64_t expectedBytes,
              const std::function<void(std::uint64_t)>& onBytes, const std::atomic<bool>& cancelled);

// `text` with every byte outside the URL's unreserved set percent-encoded,
// except '/' (for paths inside a repository).
std::string escapePath(const std::string& text);

}  // namespace quarn::HttpFetch
