// Runs a fuzz target without a fuzzer: every file named (directories are
// read file by file, in name order) is passed to LLVMFuzzerTestOneInput once.
// With --mutate K SEED, each file is also passed in K altered forms made by
// a fixed pseudo-random sequence, so a run is the same every time.
//
//   replay [--mutate K SEED] PATH...
//
// A failing property aborts inside the target; reaching the end means every
// input passed. Exit status 2 for bad arguments or no input found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void run(const std::vector<std::uint8_t>& bytes)
{
    // A copy of exactly the input's size, so a target reading past its
    // input is caught by AddressSanitizer.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

struct Rng {
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// One altered copy: a few byte flips, overwrites, insertions, deletions or a
// splice with another input, like a fuzzer's first steps.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> v, const std::vector<std::uint8_t>& other, Rng& rng)
{
    const int steps = 1 + static_cast<int>(rng.below(4));
    for (int k = 0; k < steps; ++k) {
        switch (rng.below(6)) {
        case 0:
            if (!v.empty())
                v[rng.below(v.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
            break;
        case 1:
            if (!v.empty())
                v[rng.below(v.size())] = static_cast<std::uint8_t>(rng.next());
            break;
        case 2:
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng.below(v.size() + 1)),
                     static_cast<std::uint8_t>(rng.next()));
            break;
        case 3:
            if (!v.empty())
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(rng.below(v.size())));
            break;
        case 4:
            v.resize(rng.below(v.size() + 1));
            break;
        default:
            if (!other.empty()) {
                const std::size_t from = rng.below(other.size());
                const std::size_t n = rng.below(other.size() - from + 1);
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng.below(v.size() + 1)),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + n));
            }
            break;
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    long mutations = 0;
    std::uint64_t seed = 1;
    std::vector<fs::path> files;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--mutate") == 0 && k + 2 < argc) {
            mutations = std::strtol(argv[k + 1], nullptr, 10);
            seed = std::strtoull(argv[k + 2], nullptr, 10);
            k += 2;
            continue;
        }
        const fs::path p(argv[k]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> in_dir;
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file())
                    in_dir.push_back(e.path());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "replay: %s is neither a file nor a directory\n", argv[k]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--mutate K SEED] PATH...\n  no input files found\n", argv[0]);
        return 2;
    }

    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& f : files)
        inputs.push_back(read_file(f));
    for (const auto& bytes : inputs)
        run(bytes);

    Rng rng{seed ? seed : 1};
    long altered = 0;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        for (long k = 0; k < mutations; ++k) {
            const auto& other = inputs[rng.below(inputs.size())];
            run(mutate(inputs[f], other, rng));
            ++altered;
        }
    }
    std::printf("replay: %zu files and %ld altered inputs passed\n", inputs.size(), altered);
    return 0;
}
