## interrupt_check (MODULE_DIR, WORKDIR [, NAME])
## A long call of kalvex, or of NAME (kalvex_jacobian, all eight outputs),
## (N = 600000: some seconds even on every thread of a many-core machine)
## that gets SIGINT from interrupt_check.sh one second after WORKDIR/started
## appears: it must end with kalvex:interrupted, the session must go on, and
## the next call must give the outputs of the same call made before. Prints
## the moment the error arrived ("caught AT") for the script to time.
function interrupt_check (module_dir, workdir, name = "kalvex")
  addpath (module_dir);
  N = 600000;
  rand ("seed", 7);
  A = 0.05 + 2 * rand (N, 1);
  B = 0.1 + rand (N, 1);
  C = rand (N, 1) - 0.5;
  n = 3000;
  f = str2func (name);
  nout = 4 + 4 * strcmp (name, "kalvex_jacobian");
  want = cell (1, nout);
  [want{:}] = f (0.3, 0.6, 0.05, 0.5, 1, n, 0.01, A, B, C);

  fclose (fopen (fullfile (workdir, "started"), "w"));
  t0 = time ();
  try
    [outs{1:nout}] = f (0.3, 0.6, 0.05, 0.5, 1, N, 0.01, A, B, C);
    error ("interrupt_check: the call ran to its end (%.1f s) without being interrupted", time () - t0);
  catch err
    if (! strcmp (err.identifier, "kalvex:interrupted"))
      rethrow (err);
    endif
    printf ("caught %.6f\n", time ());
  end_try_catch
  if (exist ("outs", "var"))
    error ("interrupt_check: an interrupted call assigned outputs");
  endif

  got = cell (1, nout);
  [got{:}] = f (0.3, 0.6, 0.05, 0.5, 1, n, 0.01, A, B, C);
  for k = 1:nout
    if (! isequal (typecast (got{k}(:), "uint64"), typecast (want{k}(:), "uint64")))
      error ("interrupt_check: output %d after the interrupt differs from the same call before it", k);
    endif
  endfor
  pause (0.1);  # the session takes further work
  printf ("next call exact\n");
endfunction
