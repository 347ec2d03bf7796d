#include "engine/detail/decoder.h"
#include "engine/detail/fd.h"

#include "engine/audio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
        while ((r = ::waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {}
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

// The signals by which the program ends and on which the engine kills the
// running decoders first (end_decoders_with_the_program).
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ENDING_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// The signal's default action; async-signal-safe.
void set_default_action(int sig)
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
}

// In the decoder's child before exec: the default action for every ending
// signal not ignored, as exec would leave it, so that none that arrives
// from now on runs a handler of the program.
void default_ending_signals()
{
    for (const int sig : ENDING_SIGNALS) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0 || (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN))
            continue; // an ignored signal stays ignored across exec
        set_default_action(sig);
    }
}

// Everything the child needs is prepared before the fork: after it, with
// other threads of ours perhaps holding locks, the child makes only
// async-signal-safe calls until exec.
pid_t spawn(char* const* argv, int in_fd, int out_fd, int err_fd)
{
    sigset_t none;
    sigemptyset(&none);
    // Until exec the child is a copy of the program, with its handlers and
    // its list of running decoders: an ending signal caught there would kill
    // the program's other decoders. Such signals are held back across the
    // fork, here and in the child, until the child has its default actions.
    const sigset_t ending = ending_signals();
    sigset_t callers;
    ::pthread_sigmask(SIG_BLOCK, &ending, &callers);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
        return pid;
    }
    default_ending_signals();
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
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0
        || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    ::close(in);
    ::close(out);
    ::close(err);
    // A signal mask set by the calling thread is not the decoder's business;
    // an ending signal held back meanwhile now ends this child alone.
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

enum class Drained { some, none_ready, end, failed };

// Reads what is ready on fd into dst; at the end of the stream, or on an
// error, fd is closed.
Drained drain(Fd& fd, std::span<std::byte> dst, std::size_t& got)
{
    got = 0;
    ssize_t n;
    while ((n = ::read(fd.get(), dst.data(), dst.size())) < 0 && errno == EINTR) {}
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Drained::some;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Drained::none_ready;
    fd.reset();
    return n == 0 ? Drained::end : Drained::failed;
}

// The decoder's standard output as far as it has been read, and the share
// of the budget that its bytes take.
struct Capture {
    ChunkedBuffer bytes;
    CaptureBudget::Reservation held;
};

enum class Read { filled, emptied, nothing, end, past_bound, failed };

// Reads one piece of the decoder's standard output into the capture, no
// more than the budget grants. One byte beyond the grant is asked for too:
// a byte there means that the stream would pass a bound; it is not kept.
Read read_output(Fd& out, Capture& capture)
{
    auto room = capture.bytes.spare();
    if (room.size() == ChunkedBuffer::DEFAULT_CHUNK)
        touch_pages(room);
    room = room.first(std::min(room.size(), READ_PIECE));
    const std::size_t granted = capture.held.take_up_to(room.size());
    const auto piece = room.first(std::min(room.size(), granted + 1));
    std::size_t got = 0;
    const Drained drained = drain(out, piece, got);
    const std::size_t kept = std::min(got, granted);
    capture.bytes.commit(kept);
    capture.held.give_back(granted - kept);
    if (got > granted)
        return Read::past_bound;
    switch (drained) {
    case Drained::some: return got < piece.size() ? Read::emptied : Read::filled;
    case Drained::none_ready: return Read::nothing;
    case Drained::end: return Read::end;
    case Drained::failed: break;
    }
    return Read::failed;
}

enum class Step { ended, past_bound, failed };

// Captures standard output while the decoder runs, and drains standard
// error only to keep it going, until the decoder has ended (it is not
// reaped here), its output would pass a bound, the time limit passes or a
// read fails.
Step capture_while_running(Child& child, const Fd& exit_watch, Fd& out, Fd& err, Capture& capture,
                           Clock::time_point deadline)
{
    std::byte sink[16384];
    for (child.look(); !child.ended();) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Step::failed;
        int timeout = static_cast<int>(left.count());

        pollfd fds[3];
        nfds_t n = 0;
        const auto watch = [&](const Fd& fd) {
            fds[n] = {fd.get(), POLLIN, 0};
            return static_cast<int>(n++);
        };
        const int out_at = out ? watch(out) : -1;
        const int err_at = err ? watch(err) : -1;
        const int exit_at = exit_watch ? watch(exit_watch) : -1;
        if (!exit_watch)
            timeout = std::min(timeout, 5);
        if (::poll(fds, n, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return Step::failed;
        }
        bool emptied = false;
        if (out_at >= 0 && fds[out_at].revents != 0) {
            switch (read_output(out, capture)) {
            case Read::past_bound: return Step::past_bound;
            case Read::failed: return Step::failed;
            case Read::emptied: emptied = true; break;
            case Read::filled:
            case Read::nothing:
            case Read::end: break;
            }
        }
        std::size_t got = 0;
        if (err_at >= 0 && fds[err_at].revents != 0)
            drain(err, sink, got);
        if (exit_at < 0 || fds[exit_at].revents != 0)
            child.look();
        // The decoder writes in small pieces (one frame of audio each), and
        // waking us for every piece costs more than the copy itself. Once
        // the pipe has been emptied, let it fill for a moment: it holds far
        // more than the decoder writes in that time.
        if (emptied && !child.ended())
            std::this_thread::sleep_for(PIPE_FILL_PAUSE);
    }
    return Step::ended;
}

// Once the decoder has ended, all that it wrote is in its pipe, and what
// the pipe holds is read without waiting for its end: a process the
// decoder started may still hold it open. The rest of its group has been
// killed by now, but one that left the decoder's session (setsid) is out of
// the group's reach; it is left alone, and it alone can write here now.
Step capture_what_is_left(Fd& out, Capture& capture)
{
    if (!out)
        return Step::ended;
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return Step::failed;
    for (;;) {
        switch (read_output(out, capture)) {
        case Read::filled:
        case Read::emptied: break;
        case Read::nothing:
        case Read::end: return Step::ended;
        case Read::past_bound: return Step::past_bound;
        case Read::failed: return Step::failed;
        }
    }
}

// The decoder's standard input, and its two pipes with their write ends
// still open, for the child to take.
struct Plumbing {
    Fd no_input;
    Pipe out;
    Pipe err;
};

std::optional<Plumbing> plumb()
{
    Plumbing p{Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), {}, {}};
    if (!p.no_input || !make_pipe(p.out) || !make_pipe(p.err))
        return std::nullopt;
#ifdef F_SETPIPE_SZ
    ::fcntl(p.out.read.get(), F_SETPIPE_SZ, PIPE_BYTES); // a smaller pipe still works
#endif
    return p;
}

// argv as execve takes it, pointing into the strings.
std::vector<char*> argument_vector(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

} // namespace

DecoderRun run_decoder(const std::vector<std::string>& argv, std::chrono::milliseconds limit, CaptureBudget& budget)
{
    using Outcome = DecoderRun::Outcome;
    if (argv.empty())
        return {};
    const std::vector<char*> args = argument_vector(argv);
    auto plumbing = plumb();
    if (!plumbing)
        return {};
    Capture capture{ChunkedBuffer(), CaptureBudget::Reservation(budget)};
    const auto deadline = Clock::now() + limit;
    Child child(spawn(args.data(), plumbing->no_input.get(), plumbing->out.write.get(), plumbing->err.write.get()));
    if (!child.started())
        return {};
    plumbing->out.write.reset();
    plumbing->err.write.reset();
    const Fd exit_watch = watch_exit(child.pid());

    Step step = capture_while_running(child, exit_watch, plumbing->out.read, plumbing->err.read, capture, deadline);
    const bool ended_by_itself = step == Step::ended;
    // The whole group goes now: the decoder itself when it has passed a
    // bound or its time, what it left running in its group when it has ended.
    child.kill();
    plumbing->err.read.reset();
    if (ended_by_itself)
        step = capture_what_is_left(plumbing->out.read, capture);
    child.reap();
    // A decoder that ended by itself is judged by its exit status, whatever it wrote.
    if (step == Step::failed || (ended_by_itself && !child.succeeded()))
        return {};
    return {step == Step::ended ? Outcome::succeeded : Outcome::past_bound, std::move(capture.bytes),
            std::move(capture.held)};
}

namespace {

void end_by_signal(int sig)
{
    const int saved = errno;
    audio::kill_running_decoders();
    // The default action is put back here, not left to SA_RESETHAND: a
    // handler installed after this one may call it as the one it replaced,
    // and the signal raised below would then come back to that handler, and
    // through it to this one, for ever.
    set_default_action(sig);
    errno = saved;
    // Once the handlers return, the signal does what it would have done
    // without us.
    ::raise(sig);
}

} // namespace

void end_decoders_with_the_program()
{
    std::atexit([] { audio::kill_running_decoders(); });
    for (const int sig : ENDING_SIGNALS) {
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
