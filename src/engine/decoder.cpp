#include "decoder.h"
#include "fd.h"

#include "audio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace audio::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe that holds a few milliseconds of the decoder's output, so that it
// need not wait while we pause (below). Linux lets anyone ask for 1 MiB.
constexpr int PIPE_BYTES = 1 << 20;
constexpr auto PIPE_FILL_PAUSE = std::chrono::microseconds(1000);
// The pipe stays locked while a read copies out of it, and the decoder's
// writes wait (spinning) meanwhile: short reads keep each wait short.
constexpr std::size_t READ_PIECE = 64 * 1024;

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec, atomically: a decoder started at the same moment
// by another thread must not inherit them, or this pipe would not see its
// end until that other decoder exits.
bool make_pipe(Pipe& p)
{
    int fds[2];
#ifdef __APPLE__
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
#endif
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// The process groups of the decoders now running, for the ways the program
// ends without their runners' clean-up. Lock-free slots, so that a signal
// handler, or an exit while another thread is inside the runner, can read
// them. A decoder started while all are taken goes unlisted: it still dies
// with the program (see spawn), only a child it left behind would not.
constexpr std::size_t TRACKED_GROUPS = 256;
std::atomic<pid_t> running_groups[TRACKED_GROUPS];
static_assert(std::atomic<pid_t>::is_always_lock_free);

int track(pid_t group)
{
    for (std::size_t i = 0; i < TRACKED_GROUPS; ++i) {
        pid_t free_slot = 0;
        if (running_groups[i].compare_exchange_strong(free_slot, group))
            return static_cast<int>(i);
    }
    return -1;
}

void untrack(int slot)
{
    if (slot >= 0)
        running_groups[slot].store(0);
}

// The whole group by its id, and the child by its own in case it has not yet
// made its group (between fork and setsid). Only while the child is not
// reaped: until then neither id can be given to another process.
void kill_group(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Owns a started child until it has been reaped; one still running when the
// owner lets go is killed first, with its whole group.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid), slot_(pid > 0 ? track(pid) : -1) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            kill();
            reap();
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // It has ended; it may not have been reaped yet.
    bool ended() const { return ended_; }
    bool succeeded() const { return reaped_ && !lost_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

    // Notices whether the child has ended, without waiting and without
    // reaping it: as a zombie it keeps its process id and its group's id
    // from being used again, so that the group can still be killed safely.
    void look()
    {
        if (ended_)
            return;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ended_ = info.si_pid == pid_;
        } else if (errno != EINTR) {
            ended_ = true; // reaped elsewhere: its status is unknown, its ids perhaps reused
            lost_ = true;
        }
    }

    void kill()
    {
        if (!lost_)
            kill_group(pid_);
    }

    // Waits for the child's end and collects it; its group leaves the list first.
    void reap()
    {
        untrack(std::exchange(slot_, -1));
        reaped_ = true;
        if (lost_)
            return;
        pid_t r;
        while ((r = ::waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {
        }
        if (r != pid_)
            lost_ = true;
    }

private:
    pid_t pid_;
    int slot_;
    bool ended_ = false;
    bool reaped_ = false;
    bool lost_ = false;
    int status_ = -1;
};

// A descriptor that becomes readable when the child ends, so that waiting for
// its end joins the same poll as its pipes; none where the system has no such
// thing, and the loop then looks at the child every few milliseconds.
Fd watch_exit(pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

// Everything the child needs is prepared before the fork: after it, with
// other threads of ours perhaps holding locks, the child makes only
// async-signal-safe calls until exec.
pid_t spawn(char* const* argv, int in_fd, int out_fd, int err_fd)
{
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // A session of its own leaves the decoder without a controlling
    // terminal: it can neither read the user's keys, nor stop the program as
    // a background job by touching the terminal, nor leave it in raw mode.
    // Its group is also what the runner kills, whatever the decoder started.
    if (::setsid() < 0)
        ::_exit(127);
#ifdef __linux__
    // No decoder outlives the program: the kernel kills it when the thread
    // that started it goes, and that thread waits for it to the end, so this
    // fires only when the whole program ends. The parent may have gone
    // before the request was made.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    // Lift all three above the standard descriptors first, so that no dup2
    // below can close another's source (any of them may be 0 to 2 when the
    // program was started with those closed).
    const int in = ::fcntl(in_fd, F_DUPFD, 3);
    const int out = ::fcntl(out_fd, F_DUPFD, 3);
    const int err = ::fcntl(err_fd, F_DUPFD, 3);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    ::close(in);
    ::close(out);
    ::close(err);
    // A signal mask set by the calling thread is not the decoder's business.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

// Faults a new chunk's pages in before the pipe is read into it: a read
// that faults holds the pipe locked meanwhile, and the decoder, whose writes
// need that lock, waits.
void touch_pages(std::span<std::byte> room)
{
    constexpr std::size_t PAGE = 4096;
    for (std::size_t i = 0; i < room.size(); i += PAGE)
        static_cast<volatile std::byte&>(room[i]) = std::byte{0};
}

enum class Drained { more, end, failed };

// Reads what is ready on fd into dst; at the end of the stream, or on an
// error, fd is closed.
Drained drain(Fd& fd, std::span<std::byte> dst, std::size_t& got)
{
    got = 0;
    const ssize_t n = ::read(fd.get(), dst.data(), dst.size());
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Drained::more;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return Drained::more;
    fd.reset();
    return n == 0 ? Drained::end : Drained::failed;
}

} // namespace

std::size_t default_capture_cap()
{
    static const std::size_t cap = [] {
        constexpr std::uint64_t WAV_LIMIT = std::uint64_t{1} << 32;
        std::uint64_t limit = WAV_LIMIT;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page > 0)
            limit = std::min(limit, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2);
        return static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
    }();
    return cap;
}

std::optional<ChunkedBuffer> run_decoder(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit, std::size_t capture_cap)
{
    if (argv.empty())
        return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const Fd no_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!no_input)
        return std::nullopt;
    Pipe out;
    Pipe err;
    if (!make_pipe(out) || !make_pipe(err))
        return std::nullopt;
#ifdef F_SETPIPE_SZ
    ::fcntl(out.read.get(), F_SETPIPE_SZ, PIPE_BYTES); // a smaller pipe still works
#endif

    ChunkedBuffer output;
    const auto deadline = Clock::now() + limit;
    Child child(spawn(args.data(), no_input.get(), out.write.get(), err.write.get()));
    if (!child.started())
        return std::nullopt;
    out.write.reset();
    err.write.reset();
    const Fd exit_watch = watch_exit(child.pid());

    std::byte sink[16384]; // standard error is read only to keep the decoder going
    bool rest_killed = false;
    child.look();
    for (;;) {
        // Once the decoder has ended, whatever it left running in its group
        // is killed, so that nothing holds its pipes open beyond what it
        // wrote; the reads below then reach their end.
        if (child.ended() && !rest_killed) {
            child.kill();
            rest_killed = true;
        }
        if (child.ended() && !out.read && !err.read)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt; // the group is killed and the child reaped on the way out
        int timeout = static_cast<int>(left.count());

        pollfd fds[3];
        nfds_t n = 0;
        const auto watch = [&](const Fd& fd) {
            fds[n] = {fd.get(), POLLIN, 0};
            return static_cast<int>(n++);
        };
        const int out_at = out.read ? watch(out.read) : -1;
        const int err_at = err.read ? watch(err.read) : -1;
        int exit_at = -1;
        if (!child.ended()) {
            if (exit_watch)
                exit_at = watch(exit_watch);
            else
                timeout = std::min(timeout, 5);
        }
        if (::poll(fds, n, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        std::size_t got = 0;
        bool emptied = false;
        if (out_at >= 0 && fds[out_at].revents != 0) {
            auto room = output.spare();
            if (room.size() == ChunkedBuffer::DEFAULT_CHUNK)
                touch_pages(room);
            room = room.first(std::min(room.size(), READ_PIECE));
            if (drain(out.read, room, got) == Drained::failed)
                return std::nullopt;
            output.commit(got);
            // More than the cap can describe or the machine can hold: the
            // decoder is stopped at once rather than the program killed.
            if (output.size() > capture_cap)
                return std::nullopt;
            emptied = out.read && got > 0 && got < room.size();
        }
        if (err_at >= 0 && fds[err_at].revents != 0)
            drain(err.read, sink, got);
        if (!exit_watch || (exit_at >= 0 && fds[exit_at].revents != 0))
            child.look();
        // The decoder writes in small pieces (one frame of audio each), and
        // waking us for every piece costs more than the copy itself. Once
        // the pipe has been emptied, let it fill for a moment: it holds far
        // more than the decoder writes in that time.
        if (emptied)
            std::this_thread::sleep_for(PIPE_FILL_PAUSE);
    }
    child.reap();
    if (!child.succeeded())
        return std::nullopt;
    return output;
}

namespace {

void end_by_signal(int sig)
{
    const int saved = errno;
    audio::kill_running_decoders();
    errno = saved;
    // The handler was reset on entry: once this returns, the signal does
    // what it would have done without us.
    ::raise(sig);
}

} // namespace

void end_decoders_with_the_program()
{
    std::atexit([] { audio::kill_running_decoders(); });
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue; // ignored, or someone else's: left alone
        struct sigaction ending {};
        ending.sa_handler = end_by_signal;
        sigemptyset(&ending.sa_mask);
        ending.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &ending, nullptr);
    }
}

} // namespace audio::detail

void audio::kill_running_decoders() noexcept
{
    for (auto& slot : audio::detail::running_groups) {
        const pid_t group = slot.load();
        if (group > 0)
            audio::detail::kill_group(group);
    }
}
