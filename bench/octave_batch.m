## kalvex_batch against a loop of kalvex calls in this Octave session, with
## the package already installed in PREFIX (package lists in LISTDIR): for
## each workload the fastest of REPEATS runs of the loop and of the batch,
## one thread and KALVEX_THREADS=auto, as microseconds a row and ratios.
##
##   octave_batch (PREFIX, LISTDIR, REPEATS)
function octave_batch (prefix, listdir, repeats)
  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (listdir, "local_packages"));
  pkg ("global_list", fullfile (listdir, "global_packages"));
  pkg load kalvex
  P1 = 0.3; P2 = 0.6; P3 = 0.05; P4 = 0.5; P5 = 0; P7 = 0.01;
  rand ("seed", 2);
  old = getenv ("KALVEX_THREADS");
  unwind_protect
    printf ("%6s %5s %-7s %12s %12s %12s %10s\n", "N", "K", "threads", "loop us/row", ...
            "batch us/row", "inside us/row", "loop/batch");
    for w = [100 2000; 2000 56; 8000 14]'
      [N, K] = deal (w(1), w(2));
      A = 0.2 + 1.8 * rand (N, 1);  B = 0.1 + 2.9 * rand (N, 1);  C = 2 * rand (N, 1) - 1;
      ## K nearby parameter sets, as a gradient or a grid gives them.
      P = [P1 + 1e-3 * (0:K-1)', repmat([P2, P3, P4, P5, N, P7], K, 1)];
      setenv ("KALVEX_THREADS", "1");
      loop1 = fastest (@() loop_calls (P, A, B, C), repeats);
      for threads = {"1", "auto"}
        setenv ("KALVEX_THREADS", threads{1});
        batch = fastest (@() kalvex_batch (P, A, B, C), repeats);
        inside = fastest (@() loop_calls (P, A, B, C), repeats);
        printf ("%6d %5d %-7s %12.1f %12.1f %12.1f %10.2f\n", N, K, threads{1}, 1e6 * loop1 / K, ...
                1e6 * batch / K, 1e6 * inside / K, loop1 / batch);
      endfor
    endfor
  unwind_protect_cleanup
    setenv ("KALVEX_THREADS", old);
  end_unwind_protect
  printf ("(loop: kalvex called K times on one thread; inside: K calls with the threads\n");
  printf (" of the row used inside each call; loop/batch: the loop over the batch)\n");
endfunction

function loop_calls (P, A, B, C)
  for k = 1:rows (P)
    kalvex (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), P(k, 6), P(k, 7), A, B, C);
  endfor
endfunction

function t = fastest (f, repeats)
  f ();  # warm up
  t = Inf;
  for r = 1:repeats
    tic;
    f ();
    t = min (t, toc);
  endfor
endfunction
