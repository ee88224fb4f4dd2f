// kalvex-standin: the stand-in host as a program. It feeds host calls to the
// module's mexFunction, linked in, and prints what a host sees of each.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "calls.h"
#include "cases.h"
#include "standin.h"

namespace {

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
    "2 on a bad file, 3 when the module broke a host rule: an output of the wrong\n"
    "shape, a write past the output list, an error without a kalvex identifier,\n"
    "host arrays left behind, or (without --calls) a case rejected.\n";

int run_cases(std::istream& in, const char* name)
{
    kalvex::CaseReader reader(in);
    kalvex::Case c;
    while (reader.next(c)) {
        standin::CallSpec call;
        call.first_line = c.first_line;
        for (double v : {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7}) {
            standin::ArraySpec s;
            s.rows = s.cols = 1;
            s.values = {v};
            call.inputs.push_back(s);
        }
        for (const std::vector<double>* v : {&c.A, &c.B, &c.C}) {
            standin::ArraySpec s;
            s.rows = v->size();
            s.cols = v->empty() ? 0 : 1;
            s.values = *v;
            call.inputs.push_back(s);
        }
        std::string out;
        const bool sound = standin::run_call(call, out);
        // Drop the "call at line L: ok" line: the rest is kalvex-cli's block.
        const auto nl = out.find('\n');
        if (!sound || out.compare(nl - 2, 2, "ok") != 0) {
            std::cout.flush();
            std::cerr << "kalvex-standin: " << name << ": " << out;
            return 3;
        }
        std::cout << out.substr(nl + 1);
    }
    std::cout.flush();
    if (!reader.error().empty()) {
        std::cerr << "kalvex-standin: " << name << ": " << reader.error() << '\n';
        return 2;
    }
    return 0;
}

int run_calls(std::istream& in, const char* name)
{
    standin::CallReader reader(in);
    standin::CallSpec c;
    int status = 0;
    while (reader.next(c)) {
        std::string out;
        if (!standin::run_call(c, out))
            status = 3;
        std::cout << out;
    }
    std::cout.flush();
    if (!reader.error().empty()) {
        std::cerr << "kalvex-standin: " << name << ": " << reader.error() << '\n';
        return 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    bool calls = false;
    const char* file = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::cout << usage_text;
            return 0;
        }
        if (std::strcmp(argv[k], "--calls") == 0) {
            calls = true;
        } else if (argv[k][0] == '-' && argv[k][1] != '\0') {
            std::cerr << "kalvex-standin: unknown option '" << argv[k] << "'\n" << usage_text;
            return 2;
        } else if (file) {
            std::cerr << "kalvex-standin: more than one input file given\n" << usage_text;
            return 2;
        } else {
            file = argv[k];
        }
    }
    auto run = [calls](std::istream& in, const char* name) { return calls ? run_calls(in, name) : run_cases(in, name); };
    if (!file || std::strcmp(file, "-") == 0)
        return run(std::cin, "<stdin>");
    std::ifstream in(file);
    if (!in) {
        std::cerr << "kalvex-standin: cannot open '" << file << "'\n";
        return 2;
    }
    return run(in, file);
}
