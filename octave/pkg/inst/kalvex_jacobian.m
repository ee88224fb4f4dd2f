function varargout = kalvex_jacobian (varargin)
%KALVEX_JACOBIAN  kalvex with the exact partial derivatives of its outputs.
%
%   [OUT0, OUT1, OUT2, OUT3, D0, D1, D2, D3] =
%      KALVEX_JACOBIAN(P1, P2, P3, P4, P5, N, P7, A, B, C)
%   returns kalvex's four outputs, the very same doubles, and their partial
%   derivatives with respect to P1, P2, P3, P4 and P7 in one call: D0 is
%   1x5, D1 13x5, D2 7x5 and D3 4x5, and
%      Dk(i, j) = d OUTk(i) / d Pj,  j = 1 .. 5 standing for P1 P2 P3 P4 P7.
%   P5 is never read and N is a count, so neither has a column. Fewer
%   outputs may be asked for; the derivatives are computed whatever NARGOUT.
%
%   Each partial is the forward-mode derivative of the formulas as kalvex
%   evaluates them: every operation, in kalvex's order, gets its derivative
%   by the usual rules of sums, products, quotients and integer powers, so
%   it is exact up to the rounding of those operations, with none of the
%   digits that a finite-difference step loses. A partial that is zero by
%   the structure of the formulas is left out rather than multiplied out, so
%   0*Inf never makes a NaN that the value does not have: every partial of
%   OUT3 (the plain sums) and of OUT2(5) (which is sum(A)), and every P7
%   partial but OUT0's, is 0.
%
%   Special values: partials follow IEEE arithmetic. Where a value is NaN
%   or infinite, so are its partials in the inputs it depends on. At the
%   factors' singular points (m1 = 1, m2 = 1, m1 = m2; see help kalvex) the
%   values that divide by 1 - m1, 1 - m2 or m1 - m2 are NaN or Inf, and so
%   are their partials: no limit is taken. Near those points the partials
%   are the exact derivatives of the evaluated formulas and lose at least
%   the digits that the values lose. Every NaN is the default quiet NaN.
%   The choice of the corrected or plain path of the power terms (m2 < 1)
%   has no derivative.
%
%   The inputs, their checks and their errors are kalvex's (help kalvex);
%   only the usage line and the count of outputs (at most eight,
%   kalvex:tooManyOutputs beyond) differ. KALVEX_THREADS and Ctrl-C
%   (kalvex:interrupted, no outputs) work as for kalvex, and the outputs are
%   the same bits for every thread count. kalvex_batch with five to eight
%   outputs gives the same partials for many calls at once.
%
%   A call costs a few times one call of kalvex (the pair pass carries the
%   partials with respect to m1, m2 and P1, chained to the five inputs at
%   the end); central differences in five inputs cost eleven calls.
%
%   Example:
%     A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];
%     C = [0.2 -0.4 0.7 0.1 0.3];
%     [out0, ~, ~, ~, d0] = kalvex_jacobian (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C);
%     out0       % -54.44926249..., as kalvex gives it
%     d0         % -90.2508850  -88.6280079  -232.298690  -13.5585808  170.769077
%   In Octave, "demo kalvex_jacobian" fits two parameters to targets by
%   Gauss-Newton and counts the calls of kalvex it takes with the exact
%   Jacobian and with finite differences.
%
%   kalvex_jacobian is a compiled (MEX) function; this file holds its help
%   and tests. Build it with build_kalvex, or install the Octave package.
%
%   See also: kalvex, kalvex_batch, build_kalvex, kalvex_version

  % Reached only when no compiled kalvex_jacobian precedes this file on the
  % path.
  error ('kalvex:notBuilt', ['kalvex_jacobian: the compiled module kalvex_jacobian.%s was not ', ...
         'found, only its help file %s. Build it with build_kalvex (in the kalvex sources) ', ...
         'and addpath the folder it reports, or install the Octave package and ', ...
         '"pkg load kalvex".'], mexext (), [mfilename('fullpath'), '.m']);
end

%!demo
%! ## Fit P2 and P3 so that four elements of out1 meet their targets, by
%! ## Gauss-Newton from a start well away, once with the exact Jacobian
%! ## (one call of kalvex_jacobian an iteration) and once each with forward
%! ## and central differences (1 + 2 and 1 + 4 calls of kalvex). The
%! ## targets are the outputs at P2 = 0.6, P3 = 0.05, so the residual can
%! ## reach zero; every method stops once it is below 1e-14 of the targets.
%! N = 200;
%! x = (1:N)' / N;
%! A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%! pick = [1 5 6 9];
%! [~, o1] = kalvex (0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C);
%! target = o1(pick);
%! methods = {"exact Jacobian", "forward differences", "central differences"};
%! history = cell (1, 3);
%! for m = 1:3
%!   theta = [0.5; 0.08];
%!   calls = 0;
%!   hist = zeros (0, 2);
%!   for it = 1:30
%!     if (m == 1)
%!       [~, o1, ~, ~, ~, d1] = kalvex_jacobian (0.3, theta(1), theta(2), 0.5, 0, N, 0.01, A, B, C);
%!       calls += 1;
%!       J = d1(pick, [2 3]);             # columns 2 and 3: P2 and P3
%!     else
%!       [~, o1] = kalvex (0.3, theta(1), theta(2), 0.5, 0, N, 0.01, A, B, C);
%!       calls += 1;
%!       J = zeros (numel (pick), 2);
%!       for j = 1:2
%!         e = zeros (2, 1);
%!         if (m == 2)
%!           e(j) = sqrt (eps) * max (abs (theta(j)), 1);
%!           [~, op] = kalvex (0.3, theta(1) + e(1), theta(2) + e(2), 0.5, 0, N, 0.01, A, B, C);
%!           calls += 1;
%!           J(:, j) = (op(pick) - o1(pick)) / e(j);
%!         else
%!           e(j) = eps ^ (1/3) * max (abs (theta(j)), 1);
%!           [~, op] = kalvex (0.3, theta(1) + e(1), theta(2) + e(2), 0.5, 0, N, 0.01, A, B, C);
%!           [~, om] = kalvex (0.3, theta(1) - e(1), theta(2) - e(2), 0.5, 0, N, 0.01, A, B, C);
%!           calls += 2;
%!           J(:, j) = (op(pick) - om(pick)) / (2 * e(j));
%!         endif
%!       endfor
%!     endif
%!     r = o1(pick) - target;
%!     hist(end+1, :) = [calls, norm(r) / norm(target)];
%!     if (hist(end, 2) < 1e-14)
%!       break;
%!     endif
%!     theta -= J \ r;
%!   endfor
%!   history{m} = hist;
%!   printf ("%-20s %2d iterations, %2d calls, P2 = %.15g, P3 = %.15g\n", methods{m},
%!           rows (hist), calls, theta);
%! endfor
%! semilogy (history{1}(:, 1), history{1}(:, 2), "o-", history{2}(:, 1), history{2}(:, 2), "s-",
%!           history{3}(:, 1), history{3}(:, 2), "d-");
%! legend (methods, "location", "northeast");
%! xlabel ("calls of the kernel");
%! ylabel ("relative residual");
%! title ("Gauss-Newton fit of P2 and P3: exact Jacobian against finite differences");

## The help file stands alone, like kalvex's.
%!assert (get_first_help_sentence ("kalvex_jacobian"),
%!        "KALVEX_JACOBIAN  kalvex with the exact partial derivatives of its outputs.")
%!assert (! isempty (strfind (help ("kalvex_jacobian"), "See also: kalvex, kalvex_batch")))

%!test
%! ## Alone in a folder, the help file raises kalvex:notBuilt.
%! here = fileparts (which ("kalvex_jacobian"));
%! alone = tempname ();
%! mkdir (alone);
%! old = pwd ();
%! unwind_protect
%!   copyfile (fullfile (here, "kalvex_jacobian.m"), alone);
%!   cd (alone);
%!   clear kalvex_jacobian;
%!   assert (which ("kalvex_jacobian"), fullfile (alone, "kalvex_jacobian.m"));
%!   try
%!     kalvex_jacobian (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, 1:5, 1:5, 1:5);
%!     error ("the help file alone returned from a call");
%!   catch err
%!     assert (err.identifier, "kalvex:notBuilt");
%!     assert (! isempty (strfind (err.message, ["kalvex_jacobian.", mexext()])), err.message);
%!   end_try_catch
%! unwind_protect_cleanup
%!   cd (old);
%!   clear kalvex_jacobian;
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (alone, "s");
%! end_unwind_protect
%! assert (which ("kalvex_jacobian"), fullfile (here, ["kalvex_jacobian.", mexext()]));

%!function same_bits (x, y)
%!  assert (size (x), size (y));
%!  assert (isreal (x) && isreal (y) && isa (x, "double"));
%!  assert (strcmp (cellstr (num2hex (x(:))), cellstr (num2hex (y(:)))));
%!endfunction

%!function cases = cases_of ()
%!  ## The reference call, another with m2 >= 1 (the plain path), N = 0, 1
%!  ## and 2, m1 = 1, m1 = m2 = 0, and non-finite parameters and data.
%!  A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];  C = [0.2 -0.4 0.7 0.1 0.3];
%!  cases = {{0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C}, ...
%!           {-0.4, 0.1, 0.5, 0.5, NaN, 4, 0.02, [1.2 0.7 1.5 0.9], [1.6 0.6 2.4 1.0], [0.5 -0.2 0.3 0.8]}, ...
%!           {0.3, 0.6, 0.05, 0.5, 0, 0, 0.01, [], [], []}, ...
%!           {0.3, 0.6, 0.05, 0.5, 0, 1, 0.01, A, B, C}, ...
%!           {0.3, 0.6, 0.05, 0.5, 0, 2.7, 0.01, A, B, C}, ...
%!           {0.3, 1, 0, 0, 0, 4, 0.01, A, B, C}, ...
%!           {0.3, 0, 0, 0.5, 0, 4, 0.01, A, B, C}, ...
%!           {NaN, Inf, -Inf, 0, 0, 3, -1, [-1 0 Inf], [NaN 0 -2], [Inf -Inf 0]}, ...
%!           {0.3, 0.6, 0.05, 0.5, 0, -3, 0.01, [], [], []}};
%!endfunction

%!test
%! ## The values are kalvex's bits, NaN bits included; the partials have
%! ## their shapes, whatever NARGOUT asks.
%! for c = cases_of ()
%!   args = c{1};
%!   [r{1:4}] = kalvex (args{:});
%!   [j{1:8}] = kalvex_jacobian (args{:});
%!   for k = 1:4, same_bits (j{k}, r{k}); endfor
%!   assert ([size(j{5}); size(j{6}); size(j{7}); size(j{8})], [1 5; 13 5; 7 5; 4 5]);
%!   for n = 1:7
%!     [t{1:n}] = kalvex_jacobian (args{:});
%!     for k = 1:n, same_bits (t{k}, j{k}); endfor
%!   endfor
%!   kalvex_jacobian (args{:});
%!   same_bits (ans, r{1});
%! endfor

%!test
%! ## The partials that are zero by the structure of the formulas are +0,
%! ## even where the values are NaN or infinite.
%! for c = cases_of ()
%!   [~, ~, ~, ~, d0, d1, d2, d3] = kalvex_jacobian (c{1}{:});
%!   same_bits (d3, zeros (4, 5));
%!   same_bits (d2(5, :), zeros (1, 5));
%!   same_bits ([d1(:, 5); d2(:, 5)], zeros (20, 1));
%! endfor
%! ## N <= 0 reads nothing: only out0 = P7^3 N^3 moves, with P7.
%! [o0, ~, ~, ~, d0, d1] = kalvex_jacobian (0.3, 0.6, 0.05, 0.5, 0, -3, 0.01, [], [], []);
%! assert (d1, zeros (13, 5));
%! assert (d0(1:4), zeros (1, 4));
%! assert (d0(5), 3 * 0.01 * 0.01 * (-27), -1e-14);

%!test
%! ## Against central differences of kalvex on a smooth case: the partials
%! ## are the derivatives, each column in its input (not a transpose).
%! x = (1:40)' / 40;
%! A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%! p = [0.3, 0.6, 0.05, 0.5, 0.01];          # P1 P2 P3 P4 P7
%! at = @(q) {q(1), q(2), q(3), q(4), 0, 40, q(5), A, B, C};
%! args = at (p);
%! [j{1:8}] = kalvex_jacobian (args{:});
%! for w = 1:5
%!   h = 1e-5 * max (abs (p(w)), 1e-2);
%!   up = p;  up(w) += h;  dn = p;  dn(w) -= h;
%!   a = at (up);  b = at (dn);
%!   [u{1:4}] = kalvex (a{:});
%!   [v{1:4}] = kalvex (b{:});
%!   for k = 1:4
%!     fd = (u{k} - v{k}) / (2 * h);
%!     scale = max (abs (fd), max (abs ([u{k}; v{k}])) * 1e-6);
%!     assert (abs (j{k + 4}(:, w) - fd) <= 1e-5 * scale + 1e-9);
%!   endfor
%! endfor

%!test
%! ## With threads, the same bits.
%! x = (1:3000)' / 3000;
%! args = {0.3, 0.6, 0.05, 0.5, 0, 3000, 0.01, 0.5 + x, 1 + 0.25 * sin(7 * x), cos(3 * x)};
%! [r{1:8}] = kalvex_jacobian (args{:});
%! old = getenv ("KALVEX_THREADS");
%! unwind_protect
%!   setenv ("KALVEX_THREADS", "auto");
%!   [t{1:8}] = kalvex_jacobian (args{:});
%! unwind_protect_cleanup
%!   setenv ("KALVEX_THREADS", old);
%! end_unwind_protect
%! for k = 1:8, same_bits (t{k}, r{k}); endfor

%!test
%! ## Gauss-Newton with the exact Jacobian meets the targets in fewer calls
%! ## of the kernel than with forward differences, at least as closely.
%! x = (1:100)' / 100;
%! A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%! pick = [1 5 6 9];
%! [~, o1] = kalvex (0.3, 0.6, 0.05, 0.5, 0, 100, 0.01, A, B, C);
%! target = o1(pick);
%! calls = [0, 0];
%! final = [0, 0];
%! for m = 1:2
%!   theta = [0.5; 0.08];
%!   for it = 1:30
%!     if (m == 1)
%!       [~, o1, ~, ~, ~, d1] = kalvex_jacobian (0.3, theta(1), theta(2), 0.5, 0, 100, 0.01, A, B, C);
%!       J = d1(pick, [2 3]);
%!       calls(m) += 1;
%!     else
%!       [~, o1] = kalvex (0.3, theta(1), theta(2), 0.5, 0, 100, 0.01, A, B, C);
%!       J = zeros (4, 2);
%!       for j = 1:2
%!         e = [0; 0];
%!         e(j) = sqrt (eps) * max (abs (theta(j)), 1);
%!         [~, op] = kalvex (0.3, theta(1) + e(1), theta(2) + e(2), 0.5, 0, 100, 0.01, A, B, C);
%!         J(:, j) = (op(pick) - o1(pick)) / e(j);
%!       endfor
%!       calls(m) += 3;
%!     endif
%!     final(m) = norm (o1(pick) - target) / norm (target);
%!     if (final(m) < 1e-14)
%!       break;
%!     endif
%!     theta -= J \ (o1(pick) - target);
%!   endfor
%! endfor
%! assert (final(1) < 1e-14);
%! assert (calls(1) < calls(2));

%!function [id, msg] = error_of (f, args, nout, extra = false)
%!  if (extra)
%!    args{end+1} = 1;
%!  endif
%!  id = "";  msg = "";
%!  try
%!    [out{1:nout}] = f (args{:});
%!  catch err
%!    id = err.identifier;
%!    msg = err.message;
%!  end_try_catch
%!endfunction

## Its errors are kalvex's: the same identifier and message for every bad
## call, but for the usage line and the count of outputs.
%!test
%! ok = {0.3, 0.6, 0.05, 0.5, 0, 2, 0.01, [1 2], [1 2], [1 2]};
%! bad = {{1, int8(1)}, {2, single(2)}, {3, 1+2i}, {4, true}, {5, "5"}, {6, uint32(2)}, ...
%!        {7, {7}}, {8, sparse([1 2])}, {9, struct("b", {1, 2})}, {10, complex([1 2], 0)}, ...
%!        {10, @sin}, {1, []}, {6, zeros(1, 0)}, {7, zeros(0, 3)}, {8, [1]}, {9, []}, ...
%!        {10, 1}, {6, 3.7}, {6, -3e9}};
%! for b = bad
%!   args = ok;
%!   args{b{1}{1}} = b{1}{2};
%!   [id1, msg1] = error_of (@kalvex, args, 4);
%!   [id2, msg2] = error_of (@kalvex_jacobian, args, 8);
%!   assert (! isempty (id1));
%!   assert (id2, id1);
%!   assert (regexprep (msg2, '^kalvex_jacobian: ', ''), regexprep (msg1, '^kalvex: ', ''));
%! endfor
%! for n = [0, 3, 9, 11]
%!   [id1, msg1] = error_of (@kalvex, ok(1:min(n, 10)), 1, n > 10);
%!   [id2, msg2] = error_of (@kalvex_jacobian, ok(1:min(n, 10)), 1, n > 10);
%!   assert ({id1, id2}, {"kalvex:wrongInputCount", "kalvex:wrongInputCount"});
%!   assert (strtok (msg2, "U"), strrep (strtok (msg1, "U"), "kalvex:", "kalvex_jacobian:"));
%!   assert (! isempty (strfind (msg2, "Usage: [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_jacobian(")));
%! endfor


%!error <At most 8 outputs \(out0, out1, out2, out3, d0, d1, d2, d3\) can be requested; got 9> [o{1:9}] = kalvex_jacobian (1, 2, 3, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:tooManyOutputs [o{1:9}] = kalvex_jacobian (1, 2, 3, 4, 5, 0, 7, [], [], [])
%!error id=kalvex:arrayTooShort kalvex_jacobian (1, 2, 3, 4, 5, 3, 7, [1 2 3], [1 2 3], [])
