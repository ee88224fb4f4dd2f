// Input and output of the command-line programs (kalvex-cli, kalvex-standin)
// with every failure seen: a read error stops the reader as a failure with
// the system's reason instead of looking like the end of the input, and a
// write or flush that fails is kept, so that the program can say so and exit
// with the I/O status instead of 0.
#ifndef KALVEX_DRIVER_IO_H
#define KALVEX_DRIVER_IO_H

#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace kalvex {

// Exit statuses of the programs. kalvex-standin also exits with 3 when the
// module breaks a host rule.
enum ExitStatus { EXIT_OK = 0, EXIT_IO = 1, EXIT_BAD_INPUT = 2, EXIT_NO_MEMORY = 4 };

// An input file, or standard input, as a std::istream. A failed read makes
// the stream bad() (its buffer throws, which the stream turns into badbit)
// and keeps errno.
class InputFile {
public:
    // path nullptr or "-": standard input.
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    std::istream& stream() { return stream_; }
    // "standard input" or the path in quotes, for messages about the file.
    const std::string& name() const { return name_; }
    // "<stdin>" or the path, for messages about its contents.
    const std::string& label() const { return label_; }
    // errno of the failed open or read; 0 when none failed.
    int error() const;
    // hook runs whenever a read is about to wait for input that is not
    // there yet (a pipe or terminal whose writer has not written more), so
    // that a program holding finished work can hand it out first. Never
    // runs for regular files.
    void on_stall(std::function<void()> hook);

private:
    class Buffer;
    int fd_ = -1;
    bool owned_ = false;
    int open_error_ = 0;
    std::string name_, label_;
    std::unique_ptr<Buffer> buffer_;
    std::istream stream_;
};

// Standard output through a buffer of our own. Once a write has failed,
// nothing more is written and every call returns false.
class Output {
public:
    explicit Output(int fd = 1);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool write(std::string_view s);
    // Writes out what is buffered.
    bool flush();
    // Flushes when the output is a terminal, so that an interactive user
    // sees each block at once.
    bool end_block();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    bool write_all(const char* p, std::size_t n);
    int fd_;
    bool terminal_;
    int error_ = 0;
    std::string buffer_;
};

// "PROGRAM: cannot WHAT: REASON" on standard error; returns EXIT_IO.
int io_failure(const char* program, const std::string& what, int err);

// "PROGRAM: LABEL: WHERE: out of memory ..." on standard error after the
// blocks written so far; returns EXIT_NO_MEMORY (or EXIT_IO when those
// blocks cannot be written).
int memory_failure(const char* program, const InputFile& in, Output& out, const std::string& message);

// The status of a run once its reader (of cases or of calls) has stopped:
// the output flushed first, so that messages follow the blocks they
// concern, then read failures, then bad input; otherwise status.
template <class Reader>
int finish_run(const char* program, const Reader& reader, InputFile& in, Output& out, int status)
{
    if (reader.out_of_memory())
        return memory_failure(program, in, out, reader.error());
    if (!out.flush())
        return io_failure(program, "write standard output", out.error());
    if (reader.read_failed())
        return io_failure(program, "read " + in.name(), in.error());
    if (!reader.error().empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, in.label().c_str(), reader.error().c_str());
        return EXIT_BAD_INPUT;
    }
    return status;
}

}  // namespace kalvex

#endif
