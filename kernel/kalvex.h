// kalvex moment kernel: public interface.
//
// The kernel turns seven scalars, a count N and three observation arrays into
// 25 output doubles (out0[1], out1[13], out2[7], out3[4]). It never fails and
// never talks to a host: every special input gives NaN, an infinity or a zero
// in the outputs. It keeps no state, so calls on separate threads are
// independent.
#ifndef KALVEX_KERNEL_H
#define KALVEX_KERNEL_H

#include <cstdint>

namespace kalvex {

// Output lengths, fixed for every call.
enum : int { OUT0_LEN = 1, OUT1_LEN = 13, OUT2_LEN = 7, OUT3_LEN = 4 };

// Factors formed once per call from P2, P3, P4.
struct ParameterFactors {
    double q4;    // P4 squared
    double m1;    // first moment factor
    double m2;    // second moment factor; m2 >= 1 selects the plain path
    double g1;    // 1 - m1
    double g2;    // 1 - m2
    double d12;   // m1 - m2
    double rA;    // (m1 + 1)/g1
    double rB;    // (m1 + m1)/g1
    double kA;    // m1/g1
    double kB;    // weight of geo1 in lin2
    double kC;    // weight of geo2 in lin2
    double kD;    // (1/g1)(1/g2), constant term of mix
    double kE;    // d12 g1, divisor of m1^M in mix
    double kF;    // g2 d12, divisor of m2^M in mix
    double kG;    // (m1 - 1) m1, divisor in tail1
    double g1sq;  // g1 squared
    double m3;    // output factor (q4 + 3) P3 + P2
};

// Running sums of one call: eighteen single sums and nine cross sums.
struct SeriesSums {
    double sumA;     // sum of a
    double sumB;     // sum of b
    double sumC;     // sum of c
    double sumT15;   // sum of t15
    double cumA;     // sum of cum1 a
    double cumB;     // sum of cum1 b
    double geoB;     // sum of geo1 b
    double geoBm;    // sum of geo1 b m1
    double geoCm;    // sum of geo1 c m1
    double geoT15;   // sum of geo1 t15
    double geoT25;   // sum of geo1 t25
    double geo2Cm;   // sum of geo2 m2 c
    double geo2T25;  // sum of geo2 t25
    double mixB;     // sum of mix m1 b
    double mixT15;   // sum of mix t15, mix added in its other order
    double tailU25;  // sum of u25 tail1
    double tailAB;   // sum of a^0.5 tail1 b
    double linA;     // sum of lin2 a
    double crA;      // cross sum of plqT15
    double crB;      // cross sum of pqT25
    double crC;      // cross sum of peT25
    double crD;      // cross sum of prT15
    double crE;      // cross combination of pzq, plqM, pqE, pgs, psM, pvA
    double crF;      // cross sum of plT15
    double crG;      // cross sum of psT15
    double crH;      // cross sum of pgR a + prM b
    double crI;      // cross combination of pzM, plM, pfE
};

// Pair sums of one observation i over its later observations j.
struct PairSums {
    double psT15;   // e1 sj fr t15
    double peT25;   // e2 (fr m1) t25
    double pqT25;   // e2 qj fr t25
    double pqE;     // qj m2^h fr
    double plT15;   // fr m1 lh t15
    double plM;     // lh m1 (fr m1)
    double plqT15;  // lh qj fr t15
    double pgR;     // gh rr P1
    double pvA;     // vj fr a
    double pfE;     // fr m1 m2^h
    double pzM;     // zh (fr m1)
    double prT15;   // e1 rr t15
    double prM;     // m1^h rr
    double plqM;    // lh qj fr m1
    double pgs;     // gh sj fr P1
    double pzq;     // zh qj fr
    double psM;     // sj m1^h fr
};

// What observation i hands from its single terms to its pair pass and fold.
struct ObservationTerms {
    double t15;  // power term of a with exponent 1.5 (corrected or plain)
    double t25;  // power term of a with exponent 2.5 (corrected or plain)
};

// How the pair pass is evaluated. Both give the same doubles; direct is the
// plain transcription kept as the reference.
enum class PairEvaluation { fast, direct };

ParameterFactors compute_parameter_factors(double P2, double P3, double P4);

ObservationTerms accumulate_observation(const ParameterFactors& pf, SeriesSums& s,
                                        std::int32_t N, std::int32_t i,
                                        double a, double b, double c);

PairSums accumulate_pairs(const ParameterFactors& pf, double P1, std::int32_t N,
                          std::int32_t i, const double* A,
                          double a, double t15, double t25);

void fold_pair_sums(const PairSums& p, SeriesSums& s, double P1,
                    double a, double b, double c);

void assemble_outputs(const SeriesSums& s, double m3, double P1, double P3,
                      double P4, double P7, std::int32_t N,
                      double* out0, double* out1, double* out2, double* out3);

// Asked now and then during a call, from any of the call's threads (so it
// must be safe to call concurrently): true abandons the call.
using StopCheck = bool (*)(void* context);

// How a call may run. The default runs to the end on the caller's thread.
struct CallControl {
    StopCheck stop = nullptr;     // polled between blocks of work; null: never stop
    void* stop_context = nullptr;  // handed to stop
    int max_threads = 1;           // threads the call may use, the caller's included
};

// How a call ended.
enum class KernelStatus {
    complete,  // every output written
    stopped    // the stop check said stop: outputs unspecified, nothing held
};

// Whole kernel. Reads A, B, C only at 0 .. N-1 and only when N > 0; writes
// every element of out0..out3, a NaN always as the default quiet NaN (so the
// output bits do not depend on the build). P5 is accepted and never read.
// Any thread limit gives the same outputs. Polls control.stop every few tens
// of thousands of pairs (and between the tables' parts); when it says stop,
// the call frees what it allocated and returns stopped.
//
// Stack: a call with N >= 1 keeps the pair sums of up to 256 observations
// (one chunk of the tabled walk's pair passes, about 35 KB) on the calling
// thread's stack and needs about 60 KB of it in all (measured on x86-64). Threads of the host's own that call the kernel, or
// an entry, need at least CALL_STACK_BYTES of stack; the default of a
// process's main thread and of new threads (megabytes) is plenty.
KernelStatus run_moment_kernel(double P1, double P2, double P3, double P4, double P5,
                               std::int32_t N, double P7,
                               const double* A, const double* B, const double* C,
                               double* out0, double* out1, double* out2, double* out3,
                               PairEvaluation how = PairEvaluation::fast,
                               const CallControl& control = CallControl());

// The stack a thread that calls the kernel needs at least, with room to
// spare for other compilers and sanitizer builds; tested.
constexpr unsigned long CALL_STACK_BYTES = 256 * 1024;

// One call of a batch: the inputs of run_moment_kernel.
struct MomentCall {
    double P1, P2, P3, P4, P5;
    std::int32_t N;
    double P7;
    const double* A;
    const double* B;
    const double* C;
};

// K calls at once. Call k writes out0[k], out1[13k .. 13k+12],
// out2[7k .. 7k+6] and out3[4k .. 4k+3]: the same doubles as
// run_moment_kernel on its own inputs, whatever the thread limit. Calls may
// share their arrays. Returns stopped (outputs unspecified) when
// control.stop says stop.
KernelStatus run_moment_kernel_batch(const MomentCall* calls, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control = CallControl());

// A batch's calls read where the caller keeps their inputs, with no record
// made for each (80 bytes a call, which a batch of millions of tiny calls
// would spend more time touching and freeing than running): call k has
// P1[k * p_step] (and likewise P2 .. P5 and P7), N[k], and the series that
// start at A + k * a_step, B + k * b_step and C + k * c_step (a step of 0:
// every call reads the same series).
struct MomentRows {
    const double* P1;
    const double* P2;
    const double* P3;
    const double* P4;
    const double* P5;
    const double* P7;
    std::int64_t p_step;
    const std::int32_t* N;
    const double* A;
    const double* B;
    const double* C;
    std::int64_t a_step, b_step, c_step;
};

// The batch of the K calls that rows describes: the same doubles as the
// batch of their records.
KernelStatus run_moment_kernel_batch(const MomentRows& rows, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control = CallControl());

}  // namespace kalvex

#endif
