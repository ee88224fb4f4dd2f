## batch_interrupt_check (MODULE_DIR)
## Ctrl-C in a real Octave session during kalvex_batch of 4e6 rows of
## N = 1: the batch is timed whole first, then a helper process sends SIGINT
## to this session an eighth of the way through the same batch (early, so
## that a loaded machine's slower or faster second run still gets it), and
## notes when it sent it. The call must end with kalvex:interrupted long
## before the batch would have ended, counted from the signal, assign no
## outputs, and leave the session going, the next batch giving the same
## bits as before. KALVEX_THREADS passes through.
function batch_interrupt_check (module_dir)
  addpath (module_dir);
  K = 4e6;
  P = repmat ([0.3 0.6 0.05 0.5 0 1 0.01], K, 1);
  P(3:3:end, 3) = 0.07;
  A = 0.8;  B = 0.9;  C = 0.2;
  small = [0.3 0.6 0.05 0.5 0 5 0.01; 0.3 0.7 0.05 0.5 0 3 0.01];
  a = [0.8 1.3 0.6 1.1 0.9];
  want = cell (1, 4);
  [want{:}] = kalvex_batch (small, a, a, a);
  t0 = time ();
  [o0, o1, o2, o3] = kalvex_batch (P, A, B, C);
  whole = time () - t0;
  clear o0 o1 o2 o3

  sent = [tempname() ".sent"];
  helper = popen (sprintf ("bash -c 'read d; sleep \"$d\"; date +%%s.%%N > %s; kill -INT %d'", ...
                           sent, getpid ()), "w");
  unwind_protect
    fprintf (helper, "%.3f\n", whole / 8);
    fflush (helper);
    t0 = time ();
    try
      [o0, o1, o2, o3] = kalvex_batch (P, A, B, C);
      error ("batch_interrupt_check: the batch ran to its end (%.2f s) without being interrupted", ...
             time () - t0);
    catch err
      back = time ();
      took = back - t0;
      if (! strcmp (err.identifier, "kalvex:interrupted"))
        rethrow (err);
      endif
    end_try_catch
  unwind_protect_cleanup
    pclose (helper);
  end_unwind_protect
  after = back - str2double (fileread (sent));
  delete (sent);
  printf ("batch of %d rows: %.3f s whole; interrupted after %.3f s, back %.3f s after the signal\n", ...
          K, whole, took, after);
  if (exist ("o0", "var"))
    error ("batch_interrupt_check: an interrupted batch assigned outputs");
  endif
  if (after > 0.5 * whole)
    error ("batch_interrupt_check: the call ended %.3f s after the signal, in a batch of %.3f s", ...
           after, whole);
  endif

  pause (0.1);  # the session takes further work
  got = cell (1, 4);
  [got{:}] = kalvex_batch (small, a, a, a);
  for k = 1:4
    if (! isequal (typecast (got{k}(:), "uint64"), typecast (want{k}(:), "uint64")))
      error ("batch_interrupt_check: output %d after the interrupt differs from the same batch before it", k);
    endif
  endfor
  printf ("next batch exact\n");
endfunction
