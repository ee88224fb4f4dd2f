// The kernel against the model's exact outputs of fifty generated calls,
// bit for bit, through both walks. These cases are ordinary data on which
// a product regrouped in the code both walks share (the single terms, the
// fold of the pair sums, the output assembly) gives other doubles, so such
// a change fails here and not only in the model comparison.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "model_fixture.h"
#include "test_util.h"

namespace {

kxtest::Inputs inputs_of(const model_fixture::Call& c)
{
    const std::size_t n = static_cast<std::size_t>(c.N);
    return kxtest::Inputs{c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7,
                          std::vector<double>(c.A, c.A + n), std::vector<double>(c.B, c.B + n),
                          std::vector<double>(c.C, c.C + n)};
}

TEST(ModelFixture, EveryOutputOfBothWalks)
{
    for (const kalvex::PairEvaluation how :
         {kalvex::PairEvaluation::direct, kalvex::PairEvaluation::fast}) {
        const char* const walk = how == kalvex::PairEvaluation::direct ? "direct" : "fast";
        int k = 0;
        for (const model_fixture::Call& c : model_fixture::calls) {
            const kxtest::Outputs got = kxtest::run(inputs_of(c), how);
            for (int e = 0; e < 25; ++e)
                EXPECT_EQ(kxtest::bits(got[e]), kxtest::bits(c.out[e]))
                    << walk << " walk, call " << k << " (N = " << c.N << "), output " << e
                    << ": " << kxtest::hex(got[e]) << ", model " << kxtest::hex(c.out[e]);
            ++k;
        }
    }
}

}  // namespace
