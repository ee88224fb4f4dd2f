// Turns a fuzzer's bytes into the values the targets need. Every read
// succeeds: past the end of the input it yields zeros, so any byte string is
// a valid input and a short one simply means "mostly defaults".
#ifndef KALVEX_FUZZ_INPUT_H
#define KALVEX_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kxfuzz {

// Values that sit on the edges of what the module handles: signed zeros,
// non-finite values, subnormals, the limits of the count conversion and the
// parameters that make factors degenerate.
inline const std::vector<double>& special_values()
{
    static const std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 1.5, 0.25, 0.125,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::epsilon(),
        3.9, -3.9, 0.999, 0x1p31, 0x1p31 - 1, -0x1p31, -0x1p31 - 1,
        0x1p32 + 5, 3e9, -3e9, 0x1p63, -0x1p63, 0x1p63 - 1024, 0x1p64, 1e300, -1e300,
        0.6, 0.05, 0.3, 0.1, 1e-300, 1e154, 1e-154, 5.0, 300.0,
    };
    return v;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }

    std::uint8_t u8()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }

    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }

    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v |= static_cast<std::uint64_t>(u8()) << (8 * k);
        return v;
    }

    // A double chosen by a tag byte: an edge value, a small integer, a
    // moderate fraction or any bit pattern at all.
    double number()
    {
        const std::uint8_t tag = u8();
        switch (tag >> 6) {
        case 0: {
            const auto& s = special_values();
            return s[tag % s.size()];
        }
        case 1:
            return static_cast<double>(static_cast<int>(tag & 0x3f) - 16);
        case 2:
            return static_cast<double>(static_cast<std::int16_t>(u16())) / 4096.0;
        default: {
            const std::uint64_t bits = u64();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        }
    }

    // Raw bytes into dst; zeros once the input is used up.
    void fill(void* dst, std::size_t n)
    {
        auto* d = static_cast<std::uint8_t*>(dst);
        for (std::size_t k = 0; k < n; ++k)
            d[k] = u8();
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// A small deterministic generator for long arrays that the input is too short
// to spell out value by value.
class Stream {
public:
    explicit Stream(std::uint64_t seed) : s_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
    std::uint64_t next()
    {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi)
    {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53);
    }

private:
    std::uint64_t s_;
};

// n observation values: a mode byte picks ordinary positive data, signed
// data, a constant, or values read one by one; then a few positions are
// overwritten with fuzzer-chosen values (NaN, infinities, zeros ...).
inline void observations(Input& in, double* dst, std::size_t n)
{
    const std::uint8_t mode = in.u8();
    Stream gen(in.u64());
    switch (mode % 4) {
    case 0:
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = gen.uniform(0.05, 2.5);
        break;
    case 1:
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = gen.uniform(-3.0, 3.0);
        break;
    case 2: {
        const double v = in.number();
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = v;
        break;
    }
    default:
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = in.empty() ? gen.uniform(0.05, 2.5) : in.number();
        break;
    }
    if (n == 0)
        return;
    const unsigned patches = in.u8() % 8;
    for (unsigned k = 0; k < patches; ++k) {
        const std::size_t at = in.u16() % n;
        dst[at] = in.number();
    }
}

// Same double: identical bits, or both NaN (any payload).
inline bool same(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

}  // namespace kxfuzz

#endif
