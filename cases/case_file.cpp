// Case files: reading cases (format in case_file.h).
#include "case_file.h"

#include <new>
#include <string>
#include <vector>

#include "count.h"

namespace kalvex {

namespace {

// The order carries meaning: key_names, the scalars and arrays tables in read_values and the bits
// of seen_ are all indexed by it. The scalars must stay ahead of K_A and the arrays must stay
// last. KEY_COUNT doubles as the "no such key" result.
enum Key { K_P1, K_P2, K_P3, K_P4, K_P5, K_COUNT, K_P7, K_A, K_B, K_C, KEY_COUNT };
const char* const key_names[KEY_COUNT] = {"P1", "P2", "P3", "P4", "P5", "count", "P7", "A", "B", "C"};
const char* const key_list = "P1 P2 P3 P4 P5 count P7 A B C";
static_assert(KEY_COUNT <= 32, "CaseReader::seen_ holds a bit a key");

// The key named key, or KEY_COUNT for none.
int key_of(std::string_view key)
{
    // The comparison is exact and case-sensitive, so "p1" runs through all ten names and gives
    // KEY_COUNT.
    int k = 0;
    while (k < KEY_COUNT && key != key_names[k])
        ++k;
    return k;
}

}  // namespace

// A fresh case; the arrays keep their storage for the next one.
void CaseReader::begin(Case& c)
{
    c.P1 = c.P2 = c.P3 = c.P4 = c.P5 = c.count = c.P7 = 0;
    c.A.clear();
    c.B.clear();
    c.C.clear();
    c.first_line = 0;
    // Without this, the first key of a second case would be refused as given twice.
    seen_ = 0;
}

// The arrays of c emptied and their storage given back.
void CaseReader::drop(Case& c)
{
    // clear() would keep the capacity; swapping with an empty temporary frees it.
    for (std::vector<double>* a : {&c.A, &c.B, &c.C})
        std::vector<double>().swap(*a);
}

bool CaseReader::read_values(std::int64_t at, int k, std::string_view text, Case& c)
{
    // Arrays fill their own vector; a scalar keeps its first number and
    // counts the rest for the message.
    std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
    // K_B is 8 and K_A is 7, so key B picks arrays[1]; a null pointer marks a scalar key.
    std::vector<double>* const values = k >= K_A ? arrays[k - K_A] : nullptr;
    const char* const name = key_names[k];
    double first = 0;
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    // Numbers that do not fit in memory end the reading with a message that
    // names the line and the key.
    try {
        // A line with nothing after the '=' skips the loop: an array stays empty and is accepted
        // here, while a scalar fails the count check below.
        for (const char* p = skip_spaces(text.data(), end); p != end; p = skip_spaces(p, end)) {
            double v;
            const char* const q = read_number(p, end, v);
            if (!q) {
                const std::string_view tok(p, static_cast<std::size_t>(token_end(p, end) - p));
                return fail(at, "'" + echo(tok) + "' is not a number (for key " + std::string(name) + ")");
            }
            p = q;
            if (values)
                values->push_back(v);
            else if (count == 0)
                first = v;
            // Counted only after push_back has succeeded, so the out-of-memory message gives the
            // numbers really stored.
            ++count;
        }
    } catch (const std::bad_alloc&) {
        // The arrays go first, since building the message needs memory too.
        drop(c);
        return no_memory(at, "storing its numbers (" + std::to_string(count) + " stored)");
    }
    // The length cannot be judged yet, because the count line may come later in the case; finish
    // compares them.
    if (values)
        return true;
    if (count != 1)
        return fail(at, "key " + std::string(name) + " takes exactly one number; got " +
                            std::to_string(count));
    // Only keys below K_A get here, so k stays within these seven entries, which follow the order
    // of Key.
    double* const scalars[] = {&c.P1, &c.P2, &c.P3, &c.P4, &c.P5, &c.count, &c.P7};
    *scalars[k] = first;
    return true;
}

bool CaseReader::entry(std::int64_t at, std::string_view line, Case& c)
{
    // Splits at the first '='; a second one falls among the values and is refused there as not a
    // number.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return fail(at, "expected 'KEY = values' with KEY one of " + std::string(key_list));
    const std::string_view key = trim(line.substr(0, eq));
    const int k = key_of(key);
    if (k == KEY_COUNT)
        return fail(at, "unknown key '" + echo(key) + "'; expected one of " + key_list);
    // The shift binds tighter than the &, so this tests bit k alone; count, key 5, is the bit of
    // value 32.
    if (seen_ >> k & 1u)
        return fail(at, "key " + std::string(key_names[k]) +
                            " given twice in one case; each key appears exactly once");
    // Set whatever the values are, so an array line without numbers still counts as given.
    seen_ |= 1u << k;
    return read_values(at, k, line.substr(eq + 1), c);
}

// Runs the checks that need the whole case: first that no key is missing, reporting the first
// absent one in Key order, then that the arrays are long enough.
bool CaseReader::finish(const Case& c, std::int64_t last_line)
{
    auto start = [&c] { return "case starting at line " + std::to_string(c.first_line); };
    for (int k = 0; k < KEY_COUNT; ++k)
        if (!(seen_ >> k & 1u))
            return fail(last_line, start() + " has no key " + key_names[k] + "; every case needs " +
                                       key_list);
    // The arrays are held against the converted count, not the raw double. When it is zero or
    // negative they may have any length, even none.
    const std::int32_t n = convert_count(c.count);
    if (n <= 0)
        return true;
    const std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
    // Longer arrays pass. With N = 3 and sizes 3, 2 and 5, the check stops at B and names it. The
    // cast cannot wrap, as n is positive here.
    for (int k = 0; k < 3; ++k)
        if (arrays[k]->size() < static_cast<std::size_t>(n))
            return fail(last_line, start() + ": array " + key_names[K_A + k] + " has " +
                                       std::to_string(arrays[k]->size()) +
                                       " numbers; count gives N = " + std::to_string(n) +
                                       ", so A, B and C need at least " + std::to_string(n) +
                                       " each");
    return true;
}

}  // namespace kalvex
