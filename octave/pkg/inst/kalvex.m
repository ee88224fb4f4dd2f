function varargout = kalvex (varargin)
%KALVEX  Moment sums and lag-pair cross sums of an observation series.
%
%   [OUT0, OUT1, OUT2, OUT3] = KALVEX(P1, P2, P3, P4, P5, N, P7, A, B, C)
%   walks the first N observations (A(i), B(i), C(i)) in storage order and
%   returns four real column vectors of 1, 13, 7 and 4 elements. From P2,
%   P3 and P4 it forms the factors
%      m1 = (P4^2 + 1)*P3 + P2
%      m2 = (P4^4 + 6*P4^2 + 3)*P3^2 + 2*(P4^2 + 1)*P3*P2 + P2^2
%   which weight single sums over the observations and cross sums over
%   every pair of an observation with a later one.
%
%   Inputs (all real, full double arrays):
%     P1       scalar weight in the single and cross sums
%     P2 .. P4 scalars that form m1 and m2; P3 and P4 also scale most
%              elements of OUT1
%     P5       accepted and ignored: no output depends on it
%     N        observation count: truncated toward zero to a 32-bit
%              integer; N <= 0 reads no observation (A, B, C may then be
%              empty); NaN and Inf give 0; a count outside the 32-bit
%              range wraps modulo 2^32 (0 from 2^63 in magnitude on)
%     P7       scalar that enters OUT0 only
%     A, B, C  observation values, each with at least N elements; only
%              the first N count, whatever the arrays' shapes
%   Inputs 1 to 7 are scalars: only their first element counts.
%
%   Outputs (the same shapes for every call, whatever N or NARGOUT):
%     OUT0     1x1, the combined result
%     OUT1     13x1, weighted single sums and cross sums
%     OUT2     7x1, combinations of OUT1 with the plain sums
%     OUT3     4x1, the plain sums: sum(A), sum(B), the sum of the power
%              terms of A with exponent 1.5, sum(C)
%   Values are never errors: NaN, Inf, zero and negative counts flow into
%   the outputs as NaN, Inf or zeros. Every power is correctly rounded, so
%   a call gives the same doubles on every platform and processor when the
%   session rounds to nearest (the default). In another rounding mode (set
%   by a library or a fesetround-style call) the sums and products round as
%   the session does, so the outputs differ from those at nearest; only the
%   powers stay correctly rounded. Flush-to-zero settings of the session
%   (FTZ, DAZ) have no effect: the module turns them off for its own work
%   and gives the session's state back.
%
%   Errors, by identifier:
%     kalvex:wrongInputCount  not exactly ten inputs
%     kalvex:tooManyOutputs   more than four outputs requested
%     kalvex:notRealDouble    an input that is complex, sparse, or not of
%                             class double (integer, single, logical,
%                             char, cell, struct, function handle)
%     kalvex:emptyScalar      an empty array among inputs 1 to 7
%     kalvex:arrayTooShort    N > 0 and A, B or C has fewer than N elements
%     kalvex:interrupted      Ctrl-C during a long call: it stops within
%                             milliseconds, returns no outputs, and the
%                             session goes on
%     kalvex:notBuilt         this help file was found but the compiled
%                             module was not
%
%   Threads: a call runs on the caller's thread unless the environment
%   variable KALVEX_THREADS allows more, read at every call: a number n
%   (at most n threads) or 'auto' (the CPUs the process may run on), e.g.
%   setenv ('KALVEX_THREADS', 'auto'). The outputs are the same bits for
%   every thread count; small calls stay on one thread.
%
%   Example:
%     A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];
%     C = [0.2 -0.4 0.7 0.1 0.3];
%     [out0, out1, out2, out3] = kalvex(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C);
%     out0       % -54.44926249...
%     out3'      % 4.7  5.9  5.127569176  0.9
%   In Octave, "demo kalvex" shows the outputs, how they move as P2
%   sweeps a range, a rejected call, and the cost of a call against N.
%
%   kalvex is a compiled (MEX) function; this file holds its help and tests.
%   Build it with build_kalvex, or install the Octave package.
%
%   kalvex_jacobian gives the same outputs with their exact partial
%   derivatives in P1, P2, P3, P4 and P7.
%
%   See also: kalvex_jacobian, kalvex_batch, build_kalvex, kalvex_version

  % Reached only when no compiled kalvex precedes this file on the path: a
  % module in the same folder or earlier on the path is called instead.
  error ('kalvex:notBuilt', ['kalvex: the compiled module kalvex.%s was not found, only ', ...
         'its help file %s. Build it with build_kalvex (in the kalvex sources) and ', ...
         'addpath the folder it reports, or install the Octave package and ', ...
         '"pkg load kalvex".'], mexext (), [mfilename('fullpath'), '.m']);
end

%!demo
%! ## The reference call: five observations; the factors m1 and m2 are
%! ## below 1, so the second-order correction from B is taken.
%! A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];
%! C = [0.2 -0.4 0.7 0.1 0.3];
%! [out0, out1, out2, out3] = kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C);
%! printf ("out0, the combined result (1 element):\n");
%! printf ("  %.10g\n", out0);
%! printf ("out1, weighted single sums and cross sums (13 elements):\n");
%! printf ("  %2d: %.10g\n", [1:13; out1']);
%! printf ("out2, combinations of out1 with the plain sums (7 elements):\n");
%! printf ("  %2d: %.10g\n", [1:7; out2']);
%! printf ("out3, the plain sums sum(A), sum(B), sum(A.^1.5 terms), sum(C):\n");
%! printf ("  %.10g\n", out3);
%! bar (out1);
%! xlabel ("element of out1");
%! title ("kalvex: out1 of the reference call");

%!demo
%! ## How the outputs move as P2 sweeps 0.85 .. 1 with P3 = 0.05, P4 = 0.5,
%! ## so that m1 = P2 + 0.0625 and m2 = P2^2 + 0.125*P2 + 0.01140625.
%! ## The weights divide by m1 - m2, 1 - m2 and 1 - m1. Where one of them is
%! ## zero (P2 = 0.92994: m1 = m2; 0.93374: m2 = 1; 0.9375: m1 = 1) the
%! ## closed forms are 0/0 and the outputs they reach are NaN, although the
%! ## values on either side are close: the formulas are evaluated as
%! ## written, never replaced by their limits. out1(3) also jumps at m2 = 1:
%! ## the second-order correction from B is taken only while m2 < 1.
%! A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];
%! C = [0.2 -0.4 0.7 0.1 0.3];
%! m1_is_m2 = (0.875 + sqrt (0.875^2 + 4 * 0.05109375)) / 2;
%! m2_is_1 = (-0.125 + sqrt (0.125^2 - 4 * (0.01140625 - 1))) / 2;
%! P2 = unique ([linspace(0.85, 1, 151), m1_is_m2, m2_is_1, 0.9375]);
%! y = zeros (numel (P2), 2);
%! for k = 1:numel (P2)
%!   [out0, out1] = kalvex (0.3, P2(k), 0.05, 0.5, 0, 5, 0.01, A, B, C);
%!   y(k, :) = [out1(3), out1(7)];
%! endfor
%! bad = any (! isfinite (y), 2);
%! plot (P2, y, ".-");
%! hold on;
%! lim = ylim ();
%! plot (P2(bad), repmat (lim(1), 1, nnz (bad)), "rx", "markersize", 12, "linewidth", 2);
%! hold off;
%! legend ("out1(3)", "out1(7)", "NaN", "location", "east");
%! xlabel ("P2");
%! title ("kalvex: out1(3) and out1(7) as P2 crosses m1 = m2, m2 = 1 and m1 = 1");
%! printf ("P2 where out1(3) or out1(7) is NaN or Inf: %s\n", sprintf ("%.5f ", P2(bad)));

%!demo
%! ## A call that breaks the contract is an error with an identifier: here
%! ## A holds three elements where N = 5 asks for five.
%! try
%!   kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8 1.3 0.6], ...
%!           [0.9 2.0 0.5 1.5 1.0], [0.2 -0.4 0.7 0.1 0.3]);
%! catch err
%!   printf ("identifier: %s\n", err.identifier);
%!   printf ("message:    %s\n", err.message);
%! end_try_catch

%!demo
%! ## The cost of a call against N, timed here and now: the pair pass
%! ## visits N*(N-1)/2 pairs and dominates for all but the smallest N.
%! N = 2 .^ (4:12);
%! pairs = N .* (N - 1) / 2;
%! seconds = zeros (size (N));
%! for k = 1:numel (N)
%!   x = (1:N(k)) / N(k);
%!   A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%!   best = Inf;
%!   for rep = 1:3
%!     t0 = tic ();
%!     kalvex (0.3, 0.6, 0.05, 0.5, 0, N(k), 0.01, A, B, C);
%!     best = min (best, toc (t0));
%!   endfor
%!   seconds(k) = best;
%! endfor
%! loglog (pairs, seconds, "o-", pairs, pairs * (seconds(end) / pairs(end)), "--");
%! legend ("measured (best of 3)", "proportional to the pairs", "location", "northwest");
%! xlabel ("pairs N(N-1)/2");
%! ylabel ("seconds per call");
%! title ("kalvex: cost of a call against N");
%! printf ("%6s %10s %12s %10s\n", "N", "pairs", "seconds", "ns/pair");
%! printf ("%6d %10d %12.3g %10.3g\n", [N; pairs; seconds; 1e9 * seconds ./ pairs]);

## The help file stands alone: one summary sentence, a reference to the
## builders, and a stub that says what is missing when no module is found.
%!assert (get_first_help_sentence ("kalvex"),
%!        "KALVEX  Moment sums and lag-pair cross sums of an observation series.")
%!assert (! isempty (strfind (help ("kalvex"), "See also: kalvex_jacobian, kalvex_batch, build_kalvex, kalvex_version")))

%!test
%! ## Each help file alone, in the current folder (which precedes the whole
%! ## path), raises kalvex:notBuilt naming the module it looked for.
%! here = fileparts (which ("kalvex"));
%! alone = tempname ();
%! mkdir (alone);
%! old = pwd ();
%! unwind_protect
%!   for name = {"kalvex", "kalvex_version"}
%!     copyfile (fullfile (here, [name{1}, ".m"]), alone);
%!   endfor
%!   cd (alone);
%!   clear kalvex kalvex_version;   # forget the modules already loaded
%!   calls = {@() kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, 1:5, 1:5, 1:5), "kalvex";
%!            @() kalvex_version ("verbose"), "kalvex_version"};
%!   for k = 1:rows (calls)
%!     [f, name] = calls{k, :};
%!     assert (which (name), fullfile (alone, [name, ".m"]));
%!     try
%!       f ();
%!       error ("the help file %s.m alone returned from a call", name);
%!     catch err
%!       assert (err.identifier, "kalvex:notBuilt");
%!       assert (strncmp (err.message, [name, ": "], numel (name) + 2), err.message);
%!       assert (! isempty (strfind (err.message, [name, ".", mexext()])), err.message);
%!       assert (! isempty (strfind (err.message, "build_kalvex")), err.message);
%!       assert (! isempty (strfind (err.message, "pkg load kalvex")), err.message);
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   cd (old);
%!   clear kalvex kalvex_version;
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (alone, "s");
%! end_unwind_protect
%! ## With the module back in reach, it takes precedence over its help file.
%! assert (which ("kalvex"), fullfile (here, ["kalvex.", mexext()]));
%! assert (which ("kalvex_version"), fullfile (here, ["kalvex_version.", mexext()]));

%!function ok = near10 (actual, expected)
%!  ## Within one unit of the tenth significant digit of a published value.
%!  unit = 10 .^ (floor (log10 (abs (expected))) - 9);
%!  unit(expected == 0) = 0;
%!  ok = all (abs (actual(:) - expected(:)) <= unit(:) * (1 + 1e-7));
%!endfunction

%!function args = vector1 ()
%!  args = {0.3, 0.6, 0.05, 0.5, 123, 5, 0.01, ...
%!          [0.8 1.3 0.6 1.1 0.9], [0.9 2.0 0.5 1.5 1.0], [0.2 -0.4 0.7 0.1 0.3]};
%!endfunction

%!function args = vector2 ()
%!  args = {-0.4, 0.1, 0.5, 0.5, NaN, 4, 0.02, ...
%!          [1.2 0.7 1.5 0.9], [1.6 0.6 2.4 1.0], [0.5 -0.2 0.3 0.8]};
%!endfunction

%!function same_bits (x, y)
%!  assert (size (x), size (y));
%!  assert (isreal (x) && isreal (y));
%!  assert (strcmp (num2hex (x), num2hex (y)) | (isnan (x) & isnan (y)));
%!endfunction

%!test
%! args = vector1 ();
%! [out0, out1, out2, out3] = kalvex (args{:});
%! assert (near10 (out0, -54.44926249));
%! assert (near10 (out1, [10.13978924; -0.4343512988; -0.5247634873; ...
%!   -0.3722105284; 6.237188267; 11.00849184; -0.37667159; 0.0326752844; ...
%!   7.403621837; -0.9605719941; 7.836723967; -0.8062138872; -1.574290462]));
%! assert (near10 (out2, [88.84277411; -1.116631585; 26.17957848; ...
%!   -4.375869923; 4.7; 27.11363165; -0.3722105284]));
%! assert (near10 (out3, [4.7; 5.9; 5.127569176; 0.9]));

%!test
%! args = vector2 ();
%! [out0, out1, out2, out3] = kalvex (args{:});
%! assert (near10 (out0, -52.33743505));
%! assert (near10 (out1, [1.3498; -3.518; -3.506545461; -2.902953842; ...
%!   -4.0151734375; 8.3858; 0.01204931975; 2.000474008; -2.524165837; ...
%!   -12.34896698; -1.524807929; -3.818038102; -12.59227382]));
%! assert (near10 (out2, [-27.3668654; -8.708861525; 8.2996; -26.97403546; ...
%!   4.3; 19.33654802; -2.902953842]));
%! assert (near10 (out3, [4.3; 5.6; 4.591128432; 1.4]));

## Every call gives real columns of 1, 13, 7 and 4 rows, whatever it asks.
%!test
%! args = vector1 ();
%! [a, b, c, d] = kalvex (args{:});
%! a1 = kalvex (args{:});
%! [a2, b2] = kalvex (args{:});
%! [a3, b3, c3] = kalvex (args{:});
%! same_bits (a1, a);  same_bits (a2, a);  same_bits (a3, a);
%! same_bits (b2, b);  same_bits (b3, b);  same_bits (c3, c);
%! assert ([size(a); size(b); size(c); size(d)], [1 1; 13 1; 7 1; 4 1]);
%! assert (isa (a, "double") && isa (d, "double") && ! issparse (b));

%!test
%! args = vector1 ();
%! a = kalvex (args{:});
%! kalvex (args{:});
%! same_bits (ans, a);

%!test
%! ## Counts: truncated toward zero; N <= 0 reads no observation.
%! args = vector1 ();
%! [r{1:4}] = kalvex (args{:});
%! args{6} = 5.9;
%! [t{1:4}] = kalvex (args{:});
%! for k = 1:4, same_bits (t{k}, r{k}); endfor
%! for n = [-3.9, -0.5, 0, 0.999, NaN, Inf, -Inf]
%!   [o0, o1, o2, o3] = kalvex (0.3, 0.6, 0.05, 0.5, 0, n, 0.01, [], zeros (0, 3), []);
%!   assert ([size(o0); size(o1); size(o2); size(o3)], [1 1; 13 1; 7 1; 4 1]);
%!   assert ([o1; o2; o3], zeros (24, 1));
%!   N = fix (n);  N(! isfinite (N)) = 0;
%!   assert (o0, 0.01 * 0.01 * 0.01 * (N * N * N));
%! endfor

%!test
%! ## P5 is ignored; larger scalars count by their first element; elements
%! ## past N and the arrays' shapes do not matter.
%! args = vector1 ();
%! [r{1:4}] = kalvex (args{:});
%! variants = {{5, NaN}, {5, -Inf}, {1, [0.3 7; 8 9]}, {6, [5 1 2]}, ...
%!             {8, [0.8 1.3 0.6 1.1 0.9 NaN 4]}, {9, reshape([0.9 2.0 0.5 1.5 1.0 0], 2, 3)}, ...
%!             {10, [0.2; -0.4; 0.7; 0.1; 0.3]}, {4, 0.5:1:3.5}};
%! for v = variants
%!   alt = args;
%!   alt{v{1}{1}} = v{1}{2};
%!   [t{1:4}] = kalvex (alt{:});
%!   for k = 1:4, same_bits (t{k}, r{k}); endfor
%! endfor

%!test
%! ## Non-finite and negative data are values, not errors.
%! [o0, o1, o2, o3] = kalvex (NaN, Inf, -Inf, 0, 0, 3, -1, [-1 0 Inf], [NaN 0 -2], [Inf -Inf 0]);
%! assert ([size(o0); size(o1); size(o2); size(o3)], [1 1; 13 1; 7 1; 4 1]);
%! assert (o3(1), Inf);
%! assert (isnan (o3(2)) && isnan (o0));
%! [o0, o1, o2, o3] = kalvex (0.3, 1, 0, 0, 0, 4, 0.01, [1 2 3 4], [1 1 1 1], [0 0 0 0]);
%! assert (all (isnan (o1)));  # m1 = 1: every weight divides by 1 - m1 = 0
%! assert (o3, [10; 4; 1 + 2^1.5 + 3^1.5 + 8; 0]);

%!test
%! ## Messages come after Octave's own "kalvex: " prefix, not with a second one.
%! try
%!   kalvex (1, 2, 3);
%!   error ("kalvex accepted three inputs");
%! catch err
%!   assert (err.identifier, "kalvex:wrongInputCount");
%!   assert (regexp (err.message, '^kalvex: Expected 10 inputs; got 3\. Usage: '), 1);
%! end_try_catch

%!error id=kalvex:wrongInputCount kalvex ()
%!error id=kalvex:wrongInputCount kalvex (1, 2, 3, 4, 5, 6, 7, 8, 9)
%!error id=kalvex:wrongInputCount kalvex (1, 2, 3, 4, 5, 0, 7, [], [], [], 11)
%!error id=kalvex:tooManyOutputs [a, b, c, d, e] = kalvex (1, 2, 3, 4, 5, 0, 7, [], [], [])
%!error <Input P1 \(1\) must be a real, full \(not sparse\) double array; it is of class int8> kalvex (int8 (1), 2, 3, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:notRealDouble kalvex (1, single (2), 3, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:notRealDouble kalvex (1, 2, 1+2i, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, true, 5, 0, 7, [], [], [])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, "5", 0, 7, [], [], [])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, 5, uint32 (2), 7, [1 2], [1 2], [1 2])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, 5, 0, {7}, [], [], [])
%!error <Input A \(8\) .* it is a sparse double array> kalvex (1, 2, 3, 4, 5, 2, 7, sparse ([1 2]), [1 2], [1 2])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, 5, 2, 7, [1 2], struct ("b", {1, 2}), [1 2])
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, 5, 2, 7, [1 2], [1 2], complex ([1 2], 0))
%!error id=kalvex:notRealDouble kalvex (1, 2, 3, 4, 5, 2, 7, [1 2], [1 2], @sin)
%!error <Input P1 \(1\) must be a scalar .* it is empty> kalvex ([], 2, 3, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:emptyScalar kalvex (1, 2, 3, 4, 5, zeros (1, 0), 7, [], [], [])
%!error id=kalvex:emptyScalar kalvex (1, 2, 3, 4, 5, 0, zeros (0, 3), [], [], [])
%!error <Input A \(8\) must be a real double array with at least N = 3 elements; it has 2> kalvex (1, 2, 3, 4, 5, 3.7, 7, [1 2], [1 2 3], [1 2 3])
%!error id=kalvex:arrayTooShort kalvex (1, 2, 3, 4, 5, 3, 7, [1 2 3], [1 2], [1 2 3])
%!error id=kalvex:arrayTooShort kalvex (1, 2, 3, 4, 5, 3, 7, [1 2 3], [1 2 3], [])
%!error id=kalvex:arrayTooShort kalvex (1, 2, 3, 4, 5, -3e9, 7, [1 2 3], [1 2 3], [1 2 3])
