/*
 * Runs a test body in a forked child that has entered a network namespace, and brings its values
 * back to the parent as text over a pipe. inChild forks; the child goes through childMain, which
 * calls the enter step, then the body, and writes one serialised message; the parent reads it to
 * the end, reaps the child and parses it into a ChildRun. A Skip or std::exception thrown in the
 * child travels as the first letter of that message. The other functions start programs, give up
 * root, and turn echo observations into single lines that fit a report value.
 */
#include "tests/net/live/ChildNetns.h"

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorlan::nettest {

namespace {

// When the alarm goes off, SIGALRM kills the child; its end of the pipe closes and the parent
// reports the signal instead of hanging.
constexpr unsigned ChildTimeLimitSeconds = 60;

void setLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ::ioctl(fd, SIOCGIFFLAGS, &req);
    if (rc == 0) {
        // The flags were read first so that the ones already set are kept.
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        rc = ::ioctl(fd, SIOCSIFFLAGS, &req);
    }
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error(std::string("bringing lo up: ") + std::strerror(err));
}

// Gives up silently on an error; the parent then finds the message cut short or empty.
void writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// First line: D (done), S (skipped) or F (failed) and the reason; then key=value lines.
std::string serialise(char kind, const std::string& why, const Report& report) {
    // Values must hold no newline, since deserialise drops a line without "=". A finished body
    // that reports two sockets gives "D", then "sockets=2".
    std::string s = std::string(1, kind) + why + "\n";
    for (const auto& [key, value] : report) s += key + "=" + value + "\n";
    return s;
}

ChildRun deserialise(const std::string& text) {
    ChildRun run;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.empty()) {
        // The kind stays Failed, its default, so a silent child never passes for a finished one.
        run.why = "the child reported nothing";
        return run;
    }
    run.kind = line[0] == 'D' ? ChildRun::Kind::Done : line[0] == 'S' ? ChildRun::Kind::Skipped
                                                                      : ChildRun::Kind::Failed;
    run.why = line.substr(1);
    while (std::getline(in, line)) {
        // Split at the first "=", so a value may contain more of them but a key may not.
        const auto eq = line.find('=');
        if (eq != std::string::npos) run.report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

void enterOwnNetns() {
    // Comes before the loopback is touched, so that only the new namespace's lo is changed.
    if (::unshare(CLONE_NEWNET) != 0)
        throw Skip{std::string("cannot create a network namespace: ") + std::strerror(errno)};
    setLoopbackUp();
}

[[noreturn]] void childMain(int out, const std::function<void()>& enter, const std::function<Report()>& body) {
    ::alarm(ChildTimeLimitSeconds);
    std::string message;
    // Skip is not a std::exception, so it has a handler of its own. All three outcomes end with
    // exit status 0, through _exit, which leaves out the exit handlers and stdio buffers copied
    // from the parent.
    try {
        enter();
        message = serialise('D', "", body());
    } catch (const Skip& s) {
        message = serialise('S', s.reason, {});
    } catch (const std::exception& e) {
        message = serialise('F', e.what(), {});
    }
    writeAll(out, message);
    ::close(out);
    ::_exit(0);
}

}  // namespace

namespace {

ChildRun inChild(const std::function<void()>& enter, const std::function<Report()>& body) {
    if (::geteuid() != 0) {
        ChildRun run;
        run.kind = ChildRun::Kind::Skipped;
        run.why = "network namespaces need root";
        return run;
    }
    int fds[2];
    // Close-on-exec keeps the pipe out of programs the child starts: one still running in the
    // background would hold the write end open, and the parent would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return ChildRun{ChildRun::Kind::Failed, "pipe failed", {}};
    const pid_t pid = ::fork();
    if (pid < 0) return ChildRun{ChildRun::Kind::Failed, "fork failed", {}};
    if (pid == 0) {
        ::close(fds[0]);
        childMain(fds[1], enter, body);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, or this read would not end. Reading comes before
    // waitpid because a child with more to say than the pipe holds blocks until someone reads.
    const std::string text = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // childMain exits with 0 even for a skip or a failure, so anything else means the child ended
    // before finishing its report; the text is then ignored.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ChildRun run;
        run.why = WIFSIGNALED(status) ? "the child died of signal " + std::to_string(WTERMSIG(status))
                                      : "the child exited with " + std::to_string(WEXITSTATUS(status));
        return run;
    }
    return deserialise(text);
}

}  // namespace

ChildRun inOwnNetns(const std::function<Report()>& body) { return inChild(enterOwnNetns, body); }

// What `ip netns exec` does: the namespace's network, and in a mount namespace of the
// child's own, the namespace's files of /etc/netns/<name> over those of /etc.
ChildRun inNamedNetns(const std::string& name, const std::function<Report()>& body) {
    return inChild(
        [name] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                throw std::runtime_error("cannot enter network namespace " + name + ": " + std::strerror(errno));
            ::close(fd);
            // A new mount namespace still shares mount events where the host's mounts are shared;
            // making them slaves keeps the binds below from reaching the host's /etc.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
                throw std::runtime_error(std::string("cannot make a mount namespace: ") + std::strerror(errno));
            for (const char* file : {"resolv.conf", "hosts"}) {
                const std::string from = "/etc/netns/" + name + "/" + file;
                // Without a file of the namespace's own, the one in /etc stays visible.
                if (::access(from.c_str(), F_OK) != 0) continue;
                if (::mount(from.c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND, nullptr) != 0)
                    throw std::runtime_error("cannot bind " + from + ": " + std::strerror(errno));
            }
        },
        body);
}

int spawn(const std::vector<std::string>& argv) {
    // The pointers lead into argv's strings, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard output and error are discarded; if execvp returns at all, the child exits with
        // 127, which runOrSkip looks for.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void runOrSkip(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    if (pid < 0) throw std::runtime_error("fork failed");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    // Tested before the general failure, since 127 would count as one too.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Skip{argv[0] + " is not installed"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + line);
}

void openPingGroupRange() {
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647\n";
    range.close();
    // Checked after close(), because the buffered text may reach the kernel only then and be
    // refused there.
    if (!range) throw Skip{"cannot open net.ipv4.ping_group_range in the namespace"};
}

void becomeNobody() {
    constexpr uid_t nobody = 65534;
    // Groups go first, then gid, then uid: once the uid is given up, the process may no longer
    // change its groups. Setting the real, effective and saved ids leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        throw Skip{std::string("cannot become nobody: ") + std::strerror(errno)};
}

// Fields are separated by spaces, so each one before detail must print as a single word; detail
// may hold spaces and therefore comes last. A line starting "1 0 1 12" means started, not called
// inside send, result present, 12 ms.
std::string encode(const Observed& o) {
    std::ostringstream s;
    s << o.started << ' ' << o.calledInsideSend << ' ' << o.result.has_value() << ' ' << o.elapsedMs;
    if (o.result) {
        const auto& r = *o.result;
        s << ' ' << static_cast<int>(r.outcome) << ' ' << r.reply.address << ' ' << r.reply.roundTripMs
          << ' ' << r.reply.dataSize << ' ' << int{r.reply.ttl} << ' ' << int{r.icmpType} << ' '
          << int{r.icmpCode} << ' ' << r.reporter << ' ' << r.errorNumber << ' ' << toString(r.reply.from) << ' '
          << toString(r.reporterAddress) << ' ' << toString(r.sentTo) << ' ' << r.detail;
    }
    return s.str();
}

// Reads the fields in the order encode writes them; a change to one needs the same change in the
// other.
Observed decode(const std::string& text) {
    Observed o;
    std::istringstream s(text);
    bool hasResult = false;
    s >> o.started >> o.calledInsideSend >> hasResult >> o.elapsedMs;
    if (hasResult) {
        EchoResult r;
        // Read as int because >> into an 8-bit integer would take one character: "64" would give
        // the code of "6".
        int outcome = 0, ttl = 0, type = 0, code = 0;
        std::string from, reporter, sentTo;
        s >> outcome >> r.reply.address >> r.reply.roundTripMs >> r.reply.dataSize >> ttl >> type >> code >>
            r.reporter >> r.errorNumber >> from >> reporter >> sentTo;
        r.reply.from = ip(from.c_str());
        r.reporterAddress = ip(reporter.c_str());
        r.sentTo = ip(sentTo.c_str());
        r.outcome = static_cast<EchoOutcome>(outcome);
        r.reply.ttl = static_cast<std::uint8_t>(ttl);
        r.icmpType = static_cast<std::uint8_t>(type);
        r.icmpCode = static_cast<std::uint8_t>(code);
        std::getline(s >> std::ws, r.detail);
        o.result = r;
    }
    return o;
}

}  // namespace quorlan::nettest
