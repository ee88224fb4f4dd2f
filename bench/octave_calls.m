## Times calls of the installed kalvex module from this Octave session: for
## each N, batches of calls timed with tic/toc, repeated; prints the median
## and the fastest batch as microseconds a call and nanoseconds a pair.
##
##   octave_calls (PREFIX, LISTDIR, TARBALL, NS, SECONDS)
## installs TARBALL into PREFIX with package lists in LISTDIR, then spends
## about SECONDS on each N of the vector NS.
function octave_calls (prefix, listdir, tarball, Ns, seconds)
  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (listdir, "local_packages"));
  pkg ("global_list", fullfile (listdir, "global_packages"));
  pkg ("install", tarball);
  pkg load kalvex
  printf ("module: %s\n", which ("kalvex"));

  ## The benchmark's parameters (m1 = 0.6625, m2 = 0.44640625) and data.
  P1 = 0.3; P2 = 0.6; P3 = 0.05; P4 = 0.5; P5 = 0; P7 = 0.01;
  rand ("seed", 1);
  printf ("%7s %7s %7s %12s %12s %12s %12s\n", "N", "calls", "batches", ...
          "median us", "min us", "median ns/p", "min ns/p");
  for N = Ns
    A = 0.2 + 1.8 * rand (N, 1);
    B = 0.1 + 2.9 * rand (N, 1);
    C = 2 * rand (N, 1) - 1;
    [o0, o1, o2, o3] = kalvex (P1, P2, P3, P4, P5, N, P7, A, B, C);  # warm up
    tic;
    [o0, o1, o2, o3] = kalvex (P1, P2, P3, P4, P5, N, P7, A, B, C);
    one = max (toc, 1e-7);
    ## Batches of about 20 ms (at least one call), at least 5 of them.
    calls = max (1, round (0.02 / one));
    batches = max (5, min (200, round (seconds / (calls * one))));
    t = zeros (batches, 1);
    for b = 1:batches
      tic;
      for k = 1:calls
        [o0, o1, o2, o3] = kalvex (P1, P2, P3, P4, P5, N, P7, A, B, C);
      endfor
      t(b) = toc / calls;
    endfor
    pairs = N * (N - 1) / 2;
    printf ("%7d %7d %7d %12.1f %12.1f %12.3f %12.3f\n", N, calls, batches, ...
            1e6 * median (t), 1e6 * min (t), 1e9 * median (t) / pairs, 1e9 * min (t) / pairs);
  endfor
endfunction
