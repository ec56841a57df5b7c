// quarn_sandbox_probe: confines itself as a helper does (Sandbox::confine),
// then tries what the filter refuses and what it allows, and prints one line
// per call: its name and 0 when it succeeded, else the errno it failed with.
// The first line says whether the filter was installed ("confined 1").
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "Platform/Linux/Sandbox.hpp"

namespace {

void report(const char* call, bool succeeded) { std::printf("%s %d\n", call, succeeded ? 0 : errno); }

}  // namespace

int main() {
    std::printf("confined %d\n", quarn::Sandbox::confine() ? 1 : 0);
    report("socket", ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0);
    int pair[2];
    report("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    report("fork", child >= 0);
    // A program that does not exist: refused, EPERM; allowed, ENOENT (and the
    // probe goes on either way).
    char* const argv[] = {const_cast<char*>("/nonexistent/quarn-probe"), nullptr};
    report("execve", ::execv(argv[0], argv) == 0);
    bool ran = false;
    std::thread([&ran] { ran = true; }).join();
    errno = 0;
    report("thread", ran);
    return 0;
}
