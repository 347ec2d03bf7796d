#include "decoder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// --- ChunkedBuffer ------------------------------------------------------------

ChunkedBuffer::ChunkedBuffer(std::size_t chunk_size) : chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

std::span<std::byte> ChunkedBuffer::spare()
{
    if (size_ == chunks_.size() * chunk_size_)
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk_size_));
    const std::size_t used = size_ - (chunks_.size() - 1) * chunk_size_;
    return {chunks_.back().get() + used, chunk_size_ - used};
}

void ChunkedBuffer::commit(std::size_t n)
{
    size_ += n;
}

void ChunkedBuffer::append(const void* data, std::size_t n)
{
    const auto* bytes = static_cast<const std::byte*>(data);
    while (n > 0) {
        const auto room = spare();
        const std::size_t k = std::min(room.size(), n);
        std::memcpy(room.data(), bytes, k);
        commit(k);
        bytes += k;
        n -= k;
    }
}

std::size_t ChunkedBuffer::read_at(std::size_t pos, void* dst, std::size_t n) const
{
    if (pos >= size_)
        return 0;
    n = std::min(n, size_ - pos);
    auto* out = static_cast<std::byte*>(dst);
    for_each_piece(pos, n, [&](std::byte* piece, std::size_t done, std::size_t k) {
        std::memcpy(out + done, piece, k);
    });
    return n;
}

void ChunkedBuffer::write_at(std::size_t pos, const void* src, std::size_t n)
{
    while (size_ < pos) {
        const auto room = spare();
        const std::size_t k = std::min(room.size(), pos - size_);
        std::memset(room.data(), 0, k);
        commit(k);
    }
    const auto* in = static_cast<const std::byte*>(src);
    const std::size_t inside = std::min(n, size_ - pos);
    for_each_piece(pos, inside, [&](std::byte* piece, std::size_t done, std::size_t k) {
        std::memcpy(piece, in + done, k);
    });
    append(in + inside, n - inside);
}

// --- the child process ----------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A pipe that holds a few milliseconds of the decoder's output, so that it
// need not wait while we pause (below). Linux lets anyone ask for 1 MiB.
constexpr int PIPE_BYTES = 1 << 20;
constexpr auto PIPE_FILL_PAUSE = std::chrono::microseconds(1000);
// The pipe stays locked while a read copies out of it, and the decoder's
// writes wait (spinning) meanwhile: short reads keep each wait short.
constexpr std::size_t READ_PIECE = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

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

// Owns a started child until it has been reaped; one still running when the
// owner lets go is killed first.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }
    bool succeeded() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

    // Reaps the child if it has ended, without waiting.
    void look()
    {
        if (ended_)
            return;
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            ended_ = true;
        } else if (r < 0 && errno != EINTR) {
            ended_ = true; // reaped elsewhere: its status is unknown
            status_ = -1;
        }
    }

private:
    pid_t pid_;
    bool ended_ = false;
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
pid_t spawn(char* const* argv, int out_fd, int err_fd)
{
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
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
    // Lift both write ends above the standard descriptors first, so that
    // neither dup2 below can close the other's source.
    const int out = ::fcntl(out_fd, F_DUPFD, 3);
    const int err = ::fcntl(err_fd, F_DUPFD, 3);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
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

std::optional<ChunkedBuffer> run_decoder(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit)
{
    if (argv.empty())
        return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    Pipe out;
    Pipe err;
    if (!make_pipe(out) || !make_pipe(err))
        return std::nullopt;
#ifdef F_SETPIPE_SZ
    ::fcntl(out.read.get(), F_SETPIPE_SZ, PIPE_BYTES); // a smaller pipe still works
#endif

    ChunkedBuffer output;
    const auto deadline = Clock::now() + limit;
    Child child(spawn(args.data(), out.write.get(), err.write.get()));
    if (!child.started())
        return std::nullopt;
    out.write.reset();
    err.write.reset();
    const Fd exit_watch = watch_exit(child.pid());

    std::byte sink[16384]; // standard error is read only to keep the decoder going
    while (out.read || err.read || !child.ended()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt; // the child is killed and reaped on the way out
        int timeout = static_cast<int>(left.count());

        pollfd fds[3];
        nfds_t n = 0;
        const auto watch = [&](const Fd& fd) {
            fds[n] = {fd.get(), POLLIN, 0};
            return static_cast<int>(n++);
        };
        const int out_at = out.read ? watch(out.read) : -1;
        const int err_at = err.read ? watch(err.read) : -1;
        if (!child.ended()) {
            if (exit_watch)
                watch(exit_watch);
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
            emptied = out.read && got > 0 && got < room.size();
        }
        if (err_at >= 0 && fds[err_at].revents != 0)
            drain(err.read, sink, got);
        child.look();
        // The decoder writes in small pieces (one frame of audio each), and
        // waking us for every piece costs more than the copy itself. Once
        // the pipe has been emptied, let it fill for a moment: it holds far
        // more than the decoder writes in that time.
        if (emptied)
            std::this_thread::sleep_for(PIPE_FILL_PAUSE);
    }
    if (!child.succeeded())
        return std::nullopt;
    return output;
}

} // namespace audio::detail
