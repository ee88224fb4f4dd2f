// Input and output of the command-line programs with their failures seen
// (see driver_io.h). Plain file descriptors: the programs read and write
// whole files and standard streams, nothing else.
#include "driver_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex {

namespace {

// What the input buffer throws on a failed read; the stream catches it and
// sets badbit.
struct ReadFailure {};

constexpr std::size_t buffer_size = std::size_t(1) << 16;

}  // namespace

// A failed read must throw, not return eof: the stream turns the exception into badbit, while eof
// would make a broken input look like a complete one.
class InputFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), data_(new char[buffer_size]) {}
    int error() const { return error_; }
    void on_stall(std::function<void()> hook)
    {
        // A regular file never keeps its reader waiting, so the hook is dropped for it and
        // underflow skips the poll.
        struct stat st;
        const bool regular = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        stall_ = regular ? std::function<void()>() : std::move(hook);
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // The first error sticks, and a descriptor that never opened (-1) fails here at the first
        // read.
        if (error_ != 0 || fd_ < 0)
            throw ReadFailure();
        if (stall_) {
            pollfd p{fd_, POLLIN, 0};
            // With a zero timeout, poll returns 0 only when a read would block now; end of input,
            // hangup and errors return nonzero and are left to read.
            if (::poll(&p, 1, 0) == 0)
                stall_();
        }
        ssize_t n;
        do
            n = ::read(fd_, data_.get(), buffer_size);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = errno != 0 ? errno : EIO;
            throw ReadFailure();
        }
        if (n == 0)
            return traits_type::eof();
        setg(data_.get(), data_.get(), data_.get() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    int error_ = 0;
    std::unique_ptr<char[]> data_;
    std::function<void()> stall_;
};

InputFile::InputFile(const char* path) : stream_(nullptr)
{
    if (!path || std::strcmp(path, "-") == 0) {
        fd_ = 0;
        name_ = "standard input";
        label_ = "<stdin>";
    } else {
        do
            fd_ = ::open(path, O_RDONLY);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            open_error_ = errno;
        owned_ = true;
        name_ = std::string("'") + path + "'";
        label_ = path;
    }
    // Built even when the open failed, so that reading fails instead of finding an empty input.
    // The rdbuf call also clears the badbit that a stream made on a null buffer starts with.
    buffer_.reset(new Buffer(fd_));
    stream_.rdbuf(buffer_.get());
}

InputFile::~InputFile()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

void InputFile::on_stall(std::function<void()> hook)
{
    buffer_->on_stall(std::move(hook));
}

int InputFile::error() const
{
    if (open_error_ != 0)
        return open_error_;
    if (buffer_->error() != 0)
        return buffer_->error();
    // Short of a read error, a stream fails only when the storage for a
    // line cannot be had.
    return stream_.bad() ? ENOMEM : 0;
}

Output::Output(int fd) : fd_(fd), terminal_(::isatty(fd) == 1)
{
    buffer_.reserve(buffer_size);
}

// Flushes nothing: text still held is lost unless the caller has called flush() and checked it.
Output::~Output() = default;

bool Output::write_all(const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as EIO, as retrying it could loop forever.
        if (w <= 0) {
            error_ = w < 0 && errno != 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool Output::write(std::string_view s)
{
    if (error_ != 0)
        return false;
    // With 65000 bytes held, a piece of 1000 would pass 65536, so the held bytes go out first,
    // which keeps the order. A piece of 65536 or more then skips the buffer.
    if (buffer_.size() + s.size() > buffer_size) {
        if (!flush())
            return false;
        if (s.size() >= buffer_size)
            return write_all(s.data(), s.size());
    }
    buffer_.append(s.data(), s.size());
    return true;
}

bool Output::flush()
{
    if (error_ != 0)
        return false;
    const bool ok = write_all(buffer_.data(), buffer_.size());
    // Cleared after a failure too; error_ makes every later call fail, so output never resumes
    // after a gap.
    buffer_.clear();
    return ok;
}

bool Output::end_block()
{
    // A terminal shows each block at once; otherwise blocks gather in the buffer, and a failed
    // write may surface only at a later flush.
    return terminal_ ? flush() : error_ == 0;
}

int io_failure(const char* program, const std::string& what, int err)
{
    std::fprintf(stderr, "%s: cannot %s: %s\n", program, what.c_str(), std::strerror(err));
    return EXIT_IO;
}

int memory_failure(const char* program, const InputFile& in, Output& out, const std::string& message)
{
    // Results already produced go out before the message, and a failure to write them takes
    // precedence, giving EXIT_IO.
    if (!out.flush())
        return io_failure(program, "write standard output", out.error());
    std::fprintf(stderr, "%s: %s: %s\n", program, in.label().c_str(), message.c_str());
    return EXIT_NO_MEMORY;
}

}  // namespace kalvex
