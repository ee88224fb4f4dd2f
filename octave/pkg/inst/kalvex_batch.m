function varargout = kalvex_batch (varargin)
%KALVEX_BATCH  Many calls of kalvex at once, one row of parameters per call.
%
%   [OUT0, OUT1, OUT2, OUT3] = KALVEX_BATCH(P, A, B, C) makes K calls of
%   kalvex in one. Row k of the K-by-7 matrix P holds the first seven
%   inputs of call k, [P1 P2 P3 P4 P5 N P7]; column k of the outputs is
%   what
%      kalvex(P(k,1), ..., P(k,7), Ak, Bk, Ck)
%   returns, the very same doubles. Each of A, B and C is either
%     - a matrix with K columns: column k is the series of row k (Ak =
%       A(:,k)); a 1-by-K row thus gives every row a series of one element;
%     - or one vector (a row, a column, or empty) that every row shares.
%   With K = 1 both readings give the same series.
%
%   Outputs: OUT0 is 1xK, OUT1 13xK, OUT2 7xK and OUT3 4xK, whatever the
%   rows ask and whatever NARGOUT. K = 0 (P = zeros(0, 7)) gives 1x0, 13x0,
%   7x0 and 4x0.
%
%   [OUT0, OUT1, OUT2, OUT3, D0, D1, D2, D3] = KALVEX_BATCH(P, A, B, C)
%   also gives the partial derivatives of every row, those of
%   kalvex_jacobian: D0 is 1x5xK, D1 13x5xK, D2 7x5xK and D3 4x5xK, and
%   Dk(:, :, k) is the Jacobian of row k, column j the partials with
%   respect to the j-th of P1, P2, P3, P4, P7 (the very same doubles as
%   kalvex_jacobian on that row alone). Asking for five to eight outputs
%   computes all four (Octave drops a trailing dimension of one, so with
%   K = 1 they are 1x5, 13x5, 7x5 and 4x5); with at most four outputs no
%   derivative is computed and the batch costs what it did.
%
%   Use it when one computation needs many calls: an optimizer's trial
%   points, a finite-difference gradient (p + 1 nearby rows), a grid
%   search, replications over many data sets (one column each), or growing
%   windows (the same arrays, a growing N). One call saves the host's cost
%   of each call, and with threads the rows run side by side.
%
%   Errors, by identifier (every check, for every row, runs before any
%   output exists; a message names the row of P and the column of the
%   series that fail):
%     kalvex:wrongInputCount  not exactly four inputs
%     kalvex:tooManyOutputs   more than eight outputs requested
%     kalvex:notRealDouble    an input that is complex, sparse, or not of
%                             class double
%     kalvex:wrongShape       P without exactly 7 columns, or A, B or C
%                             neither a vector nor a matrix with K columns,
%                             or any of them with more than two dimensions
%                             (the message gives the size, e.g. 5x3x2)
%     kalvex:arrayTooShort    a row with N > 0 whose series (its column,
%                             or the shared vector) has fewer than N
%                             elements
%     kalvex:outOfMemory      no room for the module's own list of the K
%                             rows' counts (4 bytes a row); the outputs are
%                             freed and the session goes on
%     kalvex:interrupted      Ctrl-C during the batch, from the checks of
%                             its rows on: it stops within milliseconds,
%                             returns no outputs, and the session goes on
%   The outputs themselves (200 bytes a row, 1200 with the derivatives)
%   are created by Octave: when it cannot allocate them, Octave raises its
%   own out-of-memory error, not kalvex:outOfMemory; a Ctrl-C while Octave
%   creates them is answered as soon as they exist.
%     kalvex:notBuilt         this help file was found but the compiled
%                             module was not
%
%   Threads: as for kalvex, the batch runs on the caller's thread unless
%   KALVEX_THREADS allows more (a number, or 'auto'), read at every call.
%   The outputs are the same bits for every thread count.
%
%   Floating-point state: as for kalvex, the doubles are the same on every
%   platform when the session rounds to nearest (the default); another
%   rounding mode gives other outputs (those of kalvex in that mode), and
%   flush-to-zero settings have no effect.
%
%   Example:
%     A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];
%     C = [0.2 -0.4 0.7 0.1 0.3];
%     P = [0.3 0.6 0.05 0.5 0 5 0.01;     % the reference call of kalvex
%          0.3 0.7 0.05 0.5 0 5 0.01];    % the same with P2 = 0.7
%     out0 = kalvex_batch(P, A, B, C)     % -54.44926249...  and the second
%   In Octave, "demo kalvex_batch" draws a surface over a P2 x P3 grid from
%   one call and forms a finite-difference gradient.
%
%   kalvex_batch is a compiled (MEX) function; this file holds its help and
%   tests. Build it with build_kalvex, or install the Octave package.
%
%   See also: kalvex, kalvex_jacobian, build_kalvex, kalvex_version

  % Reached only when no compiled kalvex_batch precedes this file on the path.
  error ('kalvex:notBuilt', ['kalvex_batch: the compiled module kalvex_batch.%s was not ', ...
         'found, only its help file %s. Build it with build_kalvex (in the kalvex sources) ', ...
         'and addpath the folder it reports, or install the Octave package and ', ...
         '"pkg load kalvex".'], mexext (), [mfilename('fullpath'), '.m']);
end

%!demo
%! ## A surface over a 41 x 41 grid of P2 and P3 from one call: 1681 rows
%! ## of P on one shared data set of 200 observations.
%! N = 200;
%! x = (1:N)' / N;
%! A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%! [p2, p3] = meshgrid (linspace (0.2, 0.7, 41), linspace (0.01, 0.12, 41));
%! K = numel (p2);
%! P = [repmat(0.3, K, 1), p2(:), p3(:), repmat([0.5, 0, N, 0.01], K, 1)];
%! t0 = tic ();
%! out1 = nthargout (2, @kalvex_batch, P, A, B, C);
%! t = toc (t0);
%! surf (p2, p3, reshape (out1(1, :), size (p2)));
%! xlabel ("P2");  ylabel ("P3");  zlabel ("out1(1)");
%! title (sprintf ("kalvex\\_batch: out1(1) over %d parameter sets, one call", K));
%! printf ("%d rows of N = %d in one call: %.3g s, %.3g us a row\n", K, N, t, 1e6 * t / K);

%!demo
%! ## A forward-difference gradient of out0 in P1 .. P4: the point and one
%! ## step in each direction are p + 1 = 5 rows of one call, here checked
%! ## against five calls of kalvex.
%! N = 300;
%! x = (1:N)' / N;
%! A = 0.5 + x;  B = 1 + 0.25 * sin (7 * x);  C = cos (3 * x);
%! theta = [0.3, 0.6, 0.05, 0.5];
%! h = 1e-6 * max (abs (theta), 1);
%! rows = [theta; repmat(theta, 4, 1) + diag(h)];
%! P = [rows, repmat([0, N, 0.01], 5, 1)];
%! f = kalvex_batch (P, A, B, C);
%! grad = (f(2:end) - f(1)) ./ h;
%! for k = 1:5
%!   one = kalvex (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), P(k, 6), P(k, 7), A, B, C);
%!   assert (num2hex (one), num2hex (f(k)));   # the same doubles as single calls
%! endfor
%! printf ("out0 at [P1 P2 P3 P4] = [%s]: %.10g\n", num2str (theta), f(1));
%! printf ("d out0 / d P%d ~ %.6g\n", [1:4; grad]);
%! bar (grad);
%! set (gca (), "xticklabel", {"P1", "P2", "P3", "P4"});
%! ylabel ("d out0 / d P");
%! title ("kalvex\\_batch: forward-difference gradient from one call of 5 rows");

%!assert (get_first_help_sentence ("kalvex_batch"),
%!        "KALVEX_BATCH  Many calls of kalvex at once, one row of parameters per call.")

%!function same_bits (x, y)
%!  assert (size (x), size (y));
%!  assert (isreal (x) && isreal (y));
%!  assert (all (strcmp (cellstr (num2hex (x(:))), cellstr (num2hex (y(:)))) | (isnan (x(:)) & isnan (y(:)))));
%!endfunction

%!function [o0, o1, o2, o3] = loop (P, A, B, C)
%!  ## The batch as single calls of kalvex.
%!  K = rows (P);
%!  o0 = zeros (1, K);  o1 = zeros (13, K);  o2 = zeros (7, K);  o3 = zeros (4, K);
%!  for k = 1:K
%!    s = {A, B, C};
%!    for j = 1:3
%!      if (columns (s{j}) == K)
%!        s{j} = s{j}(:, k);
%!      endif
%!    endfor
%!    [o0(k), o1(:, k), o2(:, k), o3(:, k)] = kalvex (P(k, 1), P(k, 2), P(k, 3), P(k, 4), ...
%!                                                    P(k, 5), P(k, 6), P(k, 7), s{:});
%!  endfor
%!endfunction

%!function P = rows_of (K, seed)
%!  ## K parameter rows with mixed counts (N <= 0, fractional, NaN among
%!  ## them) and non-finite parameters now and then.
%!  rand ("state", seed);
%!  P = [0.6 * rand(K, 1) - 0.3, 0.2 + 0.6 * rand(K, 1), 0.1 * rand(K, 1), ...
%!       rand(K, 1), 100 * randn(K, 1), floor(12 * rand(K, 1)) - 2 + 0.5 * rand(K, 1), ...
%!       0.05 * randn(K, 1)];
%!  P(3:7:end, 6) = NaN;
%!  P(5:11:end, 2) = NaN;
%!  P(4:13:end, 3) = Inf;
%!  P(6:17:end, 4) = -Inf;
%!endfunction

%!test
%! ## Shared data: every column equals the single call, bit for bit.
%! P = rows_of (60, 1);
%! A = 0.5 + rand (10, 1);  B = [1 + rand(9, 1); NaN];  C = randn (1, 10);
%! [b{1:4}] = kalvex_batch (P, A, B, C);
%! [l{1:4}] = loop (P, A, B, C);
%! for k = 1:4, same_bits (b{k}, l{k}); endfor

%!test
%! ## Per-column data, mixed with a shared series; longer columns than N.
%! P = rows_of (40, 2);
%! A = 0.5 + rand (12, 40);  B = 1 + rand (12, 40);  C = randn (12, 1);
%! A(2, 7) = Inf;  B(1, 9) = NaN;  A(3, 11) = 0;  B(:, 12) = -0;
%! [b{1:4}] = kalvex_batch (P, A, B, C);
%! [l{1:4}] = loop (P, A, B, C);
%! for k = 1:4, same_bits (b{k}, l{k}); endfor

%!test
%! ## With threads, the same bits; and every NARGOUT gives the same columns.
%! P = rows_of (30, 3);
%! P(1:3, 6) = [600; 0; 450];
%! A = 0.5 + rand (600, 1);  B = 1 + rand (600, 1);  C = randn (600, 1);
%! [r{1:4}] = kalvex_batch (P, A, B, C);
%! old = getenv ("KALVEX_THREADS");
%! unwind_protect
%!   setenv ("KALVEX_THREADS", "auto");
%!   [t{1:4}] = kalvex_batch (P, A, B, C);
%! unwind_protect_cleanup
%!   setenv ("KALVEX_THREADS", old);
%! end_unwind_protect
%! for k = 1:4, same_bits (t{k}, r{k}); endfor
%! a = kalvex_batch (P, A, B, C);
%! [a2, b2, c2] = kalvex_batch (P, A, B, C);
%! same_bits (a, r{1});  same_bits (a2, r{1});  same_bits (b2, r{2});  same_bits (c2, r{3});

%!function [j0, j1, j2, j3] = jacobian_loop (P, A, B, C)
%!  ## The batch's partials as single calls of kalvex_jacobian.
%!  K = rows (P);
%!  j = {zeros(1, 5, K), zeros(13, 5, K), zeros(7, 5, K), zeros(4, 5, K)};
%!  for k = 1:K
%!    s = {A, B, C};
%!    for i = 1:3
%!      if (columns (s{i}) == K)
%!        s{i} = s{i}(:, k);
%!      endif
%!    endfor
%!    [~, ~, ~, ~, d{1:4}] = kalvex_jacobian (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), ...
%!                                            P(k, 6), P(k, 7), s{:});
%!    for i = 1:4
%!      j{i}(:, :, k) = d{i};
%!    endfor
%!  endfor
%!  [j0, j1, j2, j3] = j{:};
%!endfunction

%!test
%! ## Eight outputs: the values as before, and dk(:, :, k) the partials of
%! ## kalvex_jacobian on row k alone, bit for bit; shared and per-column
%! ## series, mixed counts, non-finite parameters; one thread and many.
%! P = rows_of (45, 4);
%! P(1:2, 6) = [1500; 1200];
%! A = 0.5 + rand (1500, 45);  B = 1 + rand (1500, 1);  C = randn (1500, 45);
%! A(2, 7) = Inf;  B(1) = 0.9;  C(3, 11) = NaN;
%! [r{1:4}] = kalvex_batch (P, A, B, C);
%! [w{1:4}] = jacobian_loop (P, A, B, C);
%! old = getenv ("KALVEX_THREADS");
%! unwind_protect
%!   for threads = {"1", "auto"}
%!     setenv ("KALVEX_THREADS", threads{1});
%!     [b{1:8}] = kalvex_batch (P, A, B, C);
%!     for k = 1:4, same_bits (b{k}, r{k}); endfor
%!     for k = 1:4, same_bits (b{k + 4}, w{k}); endfor
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("KALVEX_THREADS", old);
%! end_unwind_protect
%! ## Five to seven outputs: the leading ones of the eight.
%! for n = 5:7
%!   [t{1:n}] = kalvex_batch (P, A, B, C);
%!   for k = 1:n, same_bits (t{k}, b{k}); endfor
%! endfor

%!test
%! ## The derivatives' shapes at K = 0 and K = 1.
%! [o{1:8}] = kalvex_batch (zeros (0, 7), [], [], []);
%! assert ({size(o{5}), size(o{6}), size(o{7}), size(o{8})}, {[1 5 0], [13 5 0], [7 5 0], [4 5 0]});
%! args = {0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8 1.3 0.6 1.1 0.9], [0.9 2.0 0.5 1.5 1.0], ...
%!         [0.2 -0.4 0.7 0.1 0.3]};
%! [b{1:8}] = kalvex_batch ([args{1:7}], args{8:10});
%! [j{1:8}] = kalvex_jacobian (args{:});
%! for k = 1:8, same_bits (b{k}, j{k}); endfor

%!test
%! ## K = 0, and K = 1 with a row vector shared.
%! [o0, o1, o2, o3] = kalvex_batch (zeros (0, 7), [], [], []);
%! assert ([size(o0); size(o1); size(o2); size(o3)], [1 0; 13 0; 7 0; 4 0]);
%! assert (isa (o1, "double") && isreal (o1));
%! [o0, o1, o2, o3] = kalvex_batch (zeros (0, 7), rand (5, 0), 1:5, rand (3, 0));
%! assert (size (o2), [7 0]);
%! args = {0.3, 0.6, 0.05, 0.5, 123, 5, 0.01, [0.8 1.3 0.6 1.1 0.9], [0.9 2.0 0.5 1.5 1.0], ...
%!         [0.2 -0.4 0.7 0.1 0.3]};
%! [r{1:4}] = kalvex (args{:});
%! [b{1:4}] = kalvex_batch ([args{1:7}], args{8:10});
%! for k = 1:4, same_bits (b{k}, r{k}); endfor

%!test
%! ## Rows with N <= 0 read nothing: their series may be empty.
%! [o0, o1] = kalvex_batch ([0.3 0.6 0.05 0.5 0 0 0.01; 0.3 0.6 0.05 0.5 0 -4 0.01], [], [], []);
%! assert (o1, zeros (13, 2));
%! assert (o0, [0, 0.01 * 0.01 * 0.01 * (-64)]);

%!test
%! ## The errors name the row and the column.
%! P = repmat ([0.3 0.6 0.05 0.5 0 3 0.01], 4, 1);
%! P(3, 6) = 5;
%! try
%!   kalvex_batch (P, rand (4, 4), rand (5, 1), rand (5, 4));
%!   error ("a short column was accepted");
%! catch err
%!   assert (err.identifier, "kalvex:arrayTooShort");
%!   assert (err.message, ["kalvex_batch: Row 3 of P asks for N = 5, but column 3 of ", ...
%!                         "input A (2) has 4 elements."]);
%! end_try_catch
%! try
%!   kalvex_batch (P, rand (5, 4), rand (4, 1), rand (5, 4));
%!   error ("a short shared series was accepted");
%! catch err
%!   assert (err.identifier, "kalvex:arrayTooShort");
%!   assert (err.message, ["kalvex_batch: Row 3 of P asks for N = 5, but input B (3), ", ...
%!                         "which every row shares, has 4 elements."]);
%! end_try_catch

%!error id=kalvex:wrongInputCount kalvex_batch ()
%!error id=kalvex:wrongInputCount kalvex_batch (zeros (0, 7), [], [])
%!error id=kalvex:wrongInputCount kalvex_batch (zeros (0, 7), [], [], [], [])
%!error <At most 8 outputs \(out0, out1, out2, out3, d0, d1, d2, d3\) can be requested; got 9> [o{1:9}] = kalvex_batch (zeros (0, 7), [], [], [])
%!error <Input P \(1\) must be a real, full \(not sparse\) double array; it is of class single> kalvex_batch (single (zeros (0, 7)), [], [], [])
%!error id=kalvex:notRealDouble kalvex_batch (zeros (0, 7), int8 ([]), [], [])
%!error <Input C \(4\) .* it is a sparse double array> kalvex_batch (zeros (1, 7), 1, 1, sparse (1))
%!error id=kalvex:notRealDouble kalvex_batch (complex (zeros (1, 7)), 1, 1, 1)
%!error id=kalvex:notRealDouble kalvex_batch (zeros (1, 7), 1, {1}, 1)
%!error <Input P \(1\) must be a matrix with 7 columns, P1 P2 P3 P4 P5 N P7, one row per call; it is 7x1> kalvex_batch (zeros (7, 1), 1, 1, 1)
%!error id=kalvex:wrongShape kalvex_batch ([], [], [], [])
%!error <Input P \(1\) must be a matrix with 7 columns, .*; it is 2x7x2\.> kalvex_batch (zeros (2, 7, 2), [], [], [])
%!error <Input A \(2\) must be one vector .* with K = 6 columns, one per row; it is 5x3x2\.> kalvex_batch (zeros (6, 7), zeros (5, 3, 2), [], [])
%!error <Input B \(3\) .* it is 1x1x2\.> kalvex_batch (zeros (2, 7), [], ones (1, 1, 2), [])
%!error <Input C \(4\) .* it is 3x1x1x2\.> kalvex_batch (zeros (1, 7), [], [], zeros (3, 1, 1, 2))
%!test
%! ## A trailing dimension of one is no dimension: this P is 4x7.
%! [o0, o1] = kalvex_batch (zeros (4, 7, 1), 1, 1, 1);
%! assert (size (o1), [13 4]);
%!error <Input B \(3\) must be one vector that every row of P shares or a matrix with K = 3 columns, one per row; it is 2x2> kalvex_batch (zeros (3, 7), [], rand (2, 2), [])
%!error id=kalvex:arrayTooShort kalvex_batch ([0 0 0 0 0 2 0; 0 0 0 0 0 3 0], rand (3, 2), rand (3, 2), rand (2, 2))
%!error id=kalvex:arrayTooShort kalvex_batch ([0 0 0 0 0 -3e9 0], 1:3, 1:3, 1:3)
