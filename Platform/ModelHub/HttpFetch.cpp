/*
 * Runs blocking libcurl transfers whose body goes to a sink struct through a write callback. get()
 * and download() both take a configured handle from makeHandle(), attach their sink and perform
 * the transfer. A callback that must stop records the reason in the sink and returns a short
 * count; the caller looks at those records first and leaves the remaining results to check(),
 * which maps them to ModelHubError kinds.
 */
#include "Platform/ModelHub/HttpFetch.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "Platform/Linux/PosixError.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"

namespace quarn::HttpFetch {
namespace {

using Kind = ModelHubError::Kind;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle makeHandle(const std::string& url) {
    static std::once_flag initialised;
    // Global initialisation has to happen once before any handle is made, and calls may come from
    // several threads; call_once makes the others wait until it is done.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle handle(curl_easy_init());
    if (!handle) throw ModelHubError(Kind::Network, url, "cannot start a transfer");
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets get their own protocol list, so a redirect cannot lead to a scheme such as
    // file.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Makes a status of 400 or above fail the transfer with CURLE_HTTP_RETURNED_ERROR, which
    // check() relies on. Without it the server's error page would be delivered as the body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would not work with transfers on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    return handle;
}

// Turns a finished transfer's result into success or the matching error.
void check(CURL* handle, CURLcode code, const std::string& url) {
    if (code == CURLE_OK) return;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        if (status == 404) throw ModelHubError(Kind::NotFound, url, "not found (HTTP 404)");
        throw ModelHubError(Kind::BadResponse, url, "HTTP status " + std::to_string(status));
    }
    throw ModelHubError(Kind::Network, url, curl_easy_strerror(code));
}

struct MemorySink {
    std::string body;
    std::size_t maxBytes = 0;
    bool overflowed = false;
};

std::size_t writeToMemory(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<MemorySink*>(user);
    const std::size_t bytes = size * count;
    // A body of exactly maxBytes passes: with a limit of 10 and 6 bytes held, a chunk of 4 is kept
    // and one of 5 is refused whole. Returning 0 for a non-empty chunk makes libcurl abort the
    // transfer.
    if (sink->body.size() + bytes > sink->maxBytes) {
        sink->overflowed = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

// State shared by download() and its two callbacks. libcurl calls them on the thread inside
// curl_easy_perform(), so only the cancelled flag needs to be atomic. The pointers borrow
// download()'s arguments, and fd stays the caller's to close.
struct FileSink {
    int fd = -1;
    std::uint64_t expected = 0;
    std::uint64_t written = 0;
    int writeErrno = 0;
    bool overflowed = false;
    const std::function<void(std::uint64_t)>* onBytes = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
};

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const std::size_t bytes = size * count;
    if (sink->written + bytes > sink->expected) {
        sink->overflowed = true;
        return 0;
    }
    // write() may take only part of a chunk: if 10000 of 16384 bytes go out, the next round writes
    // the other 6384 from offset 10000.
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(sink->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so ENOSPC stands in; writeErrno must be non-zero
            // for download() to see the failure.
            sink->writeErrno = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    sink->written += bytes;
    // The callback gets the size of this chunk, not the running total, and may be an empty
    // function.
    if (*sink->onBytes) (*sink->onBytes)(bytes);
    return bytes;
}

int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Relaxed suffices: the flag carries no data, it only asks the transfer to stop.
    return static_cast<FileSink*>(user)->cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

std::string get(const std::string& url, std::size_t maxBytes) {
    CurlHandle handle = makeHandle(url);
    MemorySink sink{{}, maxBytes, false};
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, writeToMemory);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(handle.get());
    // Tested before check(), since libcurl reports the sink's refusal as a write error, which
    // check() would turn into Kind::Network.
    if (sink.overflowed) throw ModelHubError(Kind::BadResponse, url, "answer larger than " + std::to_string(maxBytes) + " bytes");
    check(handle.get(), code, url);
    return std::move(sink.body);
}

void download(const std::string& url, int fd, std::uint64_t expectedBytes,
              const std::function<void(std::uint64_t)>& onBytes, const std::atomic<bool>& cancelled) {
    CurlHandle handle = makeHandle(url);
    FileSink sink;
    sink.fd = fd;
    sink.expected = expectedBytes;
    sink.onBytes = &onBytes;
    sink.cancelled = &cancelled;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    // libcurl calls the progress callback only while NOPROGRESS is 0; without this line
    // cancellation would go unnoticed.
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &sink);
    const CURLcode code = curl_easy_perform(handle.get());
    if (sink.writeErrno) throw ModelHubError(Kind::IO, url, PosixError("write", sink.writeErrno).what());
    if (sink.overflowed)
        throw ModelHubError(Kind::SizeMismatch, url, "more than the announced " + std::to_string(expectedBytes) + " bytes");
    check(handle.get(), code, url);
    // A transfer can end with CURLE_OK and still be short, for example when the server's file has
    // 90 bytes and 100 were announced.
    if (sink.written != expectedBytes)
        throw ModelHubError(Kind::SizeMismatch, url,
                            std::to_string(sink.written) + " bytes, expected " + std::to_string(expectedBytes));
}

std::string escapePath(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because bytes above 127 would otherwise give a negative index into kHex. The bytes
    // C3 A9 become "%C3%A9", and '%' itself becomes "%25", so text that is already escaped would
    // be escaped twice.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace quarn::HttpFetch
