// kalvex-standin: the stand-in host as a program. It feeds host calls to the
// module's mexFunction, linked in, and prints what a host sees of each.
#include <cstdio>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "calls.h"
#include "case_file.h"
#include "driver_io.h"
#include "standin.h"

namespace {

const char* const program = "kalvex-standin";

// Goes to standard output for --help and to standard error after a bad argument. The exit statuses
// it lists are a promise to callers, so a change to those returned below belongs here too.
const char* const usage_text =
    "Usage: kalvex-standin [--calls] [FILE]\n"
    "\n"
    "Runs host calls through kalvex's mexFunction with the stand-in host's\n"
    "arrays, reading FILE (standard input when FILE is absent or '-').\n"
    "\n"
    "Without --calls, FILE is a case file as kalvex-cli reads it; every case\n"
    "becomes a call with ten real double inputs and four outputs, and the output\n"
    "blocks are kalvex-cli's, line for line.\n"
    "\n"
    "With --calls, FILE holds calls of any shape, good or bad, separated by blank\n"
    "lines ('#' starts a comment line):\n"
    "  nlhs = K                                  outputs requested (default 4)\n"
    "  in = CLASS[:complex][:sparse] [ROWSxCOLS] [values...]   one per input\n"
    "CLASS is double, single, int8 ... uint64, logical, char, cell or struct.\n"
    "Without ROWSxCOLS an input is a column of its values (0x0 for none); with\n"
    "it the values fill the array from the start, and a sparse array stores\n"
    "exactly the values given. For each call it prints 'call at line L: ok' and\n"
    "the outputs returned, or 'call at line L: error ID: MESSAGE', then a blank\n"
    "line.\n"
    "\n"
    "Exit status: 0 when every call was handled soundly (rejections included),\n"
    "1 when FILE or standard input cannot be opened or read, or standard output\n"
    "cannot be written (the message gives the system's reason), 2 on a bad file,\n"
    "3 when the module broke a host rule: an output of the wrong shape, a write\n"
    "past the output list, an error without a kalvex identifier, host arrays\n"
    "left behind, or (without --calls) a case rejected, 4 when out of memory (a\n"
    "line or its values do not fit, or the host arrays of a call; the message\n"
    "names the line). Output already written stays. When standard output is a\n"
    "pipe whose reader has gone, the program ends by SIGPIPE (status 141 in a\n"
    "shell), as Unix filters do.\n";

// One case through the module; false when the module broke a host rule,
// with the reason in text.
bool run_case(const kalvex::Case& c, std::string& text)
{
    // nlhs keeps its default of 4, so all four outputs are requested.
    standin::CallSpec call;
    call.first_line = c.first_line;
    // The order of this list is the order of the module's arguments: seven 1x1 inputs first, then
    // the three columns below, ten in all. Swapping two entries would still compile and pass the
    // wrong values.
    for (double v : {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7}) {
        standin::ArraySpec s;
        s.rows = s.cols = 1;
        s.values = {v};
        call.inputs.push_back(s);
    }
    for (const std::vector<double>* v : {&c.A, &c.B, &c.C}) {
        standin::ArraySpec s;
        s.rows = v->size();
        // An empty vector becomes 0x0 rather than 0x1, the same form the call reader gives an
        // input without values.
        s.cols = v->empty() ? 0 : 1;
        s.values = *v;
        call.inputs.push_back(s);
    }
    return standin::run_call(call, text);
}

// Host arrays that do not fit in memory: the readers report their own
// lines, this the copies made for a call.
int no_memory(kalvex::InputFile& in, kalvex::Output& out, const char* what, std::int64_t line)
{
    return kalvex::memory_failure(program, in, out, std::string(what) + " at line " + std::to_string(line) +
                                                        ": out of memory making its host arrays");
}

// Stops at the first case that is rejected or breaks a host rule, unlike run_calls, which notes
// the trouble and goes on.
int run_cases(kalvex::InputFile& in, kalvex::Output& out)
{
    kalvex::CaseReader reader(in.stream());
    kalvex::Case c;
    while (reader.next(c)) {
        std::string text;
        bool sound = false;
        try {
            sound = run_case(c, text);
        } catch (const std::bad_alloc&) {
            // The line number is saved before the case is cleared, because the assignment below
            // resets it too.
            const std::int64_t line = c.first_line;
            c = kalvex::Case();  // its arrays freed for the message
            return no_memory(in, out, "case", line);
        }
        // Drop the "call at line L: ok" line: the rest is kalvex-cli's block.
        const auto nl = text.find('\n');
        // run_call starts its text with one line ending in "ok" or holding the error, so the two
        // characters before the first newline tell them apart. A rejection counts as a failure
        // here even when run_call finds it sound, since a case is expected to be accepted.
        if (!sound || text.compare(nl - 2, 2, "ok") != 0) {
            // Blocks of earlier cases are pushed out before the message, so they are not lost or
            // shown after it. If that fails, the write error is reported instead of the case.
            if (!out.flush())
                return kalvex::io_failure(program, "write standard output", out.error());
            std::fprintf(stderr, "%s: %s: %s", program, in.label().c_str(), text.c_str());
            return 3;
        }
        // Everything after the first newline is written, including the blank line that ends the
        // block. A failed write leaves the loop, and finish_run is handed the output to conclude
        // the run.
        if (!out.write(std::string_view(text).substr(nl + 1)) || !out.end_block())
            break;
    }
    // The status passed is 0 because a bad case has already returned 3 above.
    return kalvex::finish_run(program, reader, in, out, 0);
}

// Prints the text of each call, sound or not, and carries on, so one run shows the outcome of a
// whole batch.
int run_calls(kalvex::InputFile& in, kalvex::Output& out)
{
    standin::CallReader reader(in.stream());
    standin::CallSpec c;
    int status = 0;
    while (reader.next(c)) {
        std::string text;
        try {
            // The status sticks: once a call has set it to 3, later sound calls do not bring it
            // back to 0. A rejection that run_call accepts as sound leaves it alone.
            if (!standin::run_call(c, text))
                status = 3;
        } catch (const std::bad_alloc&) {
            const std::int64_t line = c.first_line;
            c = standin::CallSpec();
            return no_memory(in, out, "call", line);
        }
        if (!out.write(text) || !out.end_block())
            break;
    }
    return kalvex::finish_run(program, reader, in, out, status);
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that has gone ends the program, even when the parent left
    // SIGPIPE ignored: one behaviour, the filters' one.
    std::signal(SIGPIPE, SIG_DFL);
    bool calls = false, help = false;
    const char* file = nullptr;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--help" || a == "-h") {
            help = true;  // whatever else is given
            break;
        } else if (a == "--calls") {
            // Known options have to be tested before the general '-' branch, which would report
            // them as unknown.
            calls = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // The length test lets a lone "-" through to the file branch, where it stands for
            // standard input. It counts as a file there, so "-" followed by a name is refused as
            // two files.
            std::fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[k], usage_text);
            return kalvex::EXIT_BAD_INPUT;
        } else if (file) {
            std::fprintf(stderr, "%s: more than one input file given\n%s", program, usage_text);
            return kalvex::EXIT_BAD_INPUT;
        } else {
            file = argv[k];
        }
    }
    kalvex::Output out;
    // Handled before any input is opened, so help works without a readable file. The flush is
    // checked because a full disk or closed output may show only then.
    if (help) {
        if (!out.write(usage_text) || !out.flush())
            return kalvex::io_failure(program, "write standard output", out.error());
        return kalvex::EXIT_OK;
    }
    // file is still null when no name was given, which selects standard input. Otherwise it points
    // into argv, which lasts as long as main.
    kalvex::InputFile in(file);
    if (!in.is_open())
        return kalvex::io_failure(program, "open " + in.name(), in.error());
    // The flag alone chooses the format; the contents of the file are not examined to guess it.
    return calls ? run_calls(in, out) : run_cases(in, out);
}
