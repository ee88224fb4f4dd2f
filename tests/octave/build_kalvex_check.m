## build_kalvex.m as a user runs it: the module and its help land in OUTDIR,
## its %! tests pass there, and it agrees with kalvex-cli bit for bit.
##
##   build_kalvex_check (OUTDIR, KALVEX_CLI, CASEFILE)
function build_kalvex_check (outdir, cli, casefile)
  if (isfolder (outdir))
    confirm_recursive_rmdir (false, "local");
    rmdir (outdir, "s");
  endif
  build_kalvex (outdir);
  addpath (outdir);
  where = which ("kalvex");
  if (! strcmp (where, fullfile (outdir, "kalvex.mex")))
    error ("kalvex resolves to '%s', not the module built in %s", where, outdir);
  endif
  text = evalc ("help kalvex");
  if (isempty (strfind (text, "KALVEX  Moment sums")))
    error ("help kalvex shows no H1 line:\n%s", text);
  endif
  [n, m] = test ("kalvex", "quiet", stdout);
  if (m == 0 || n != m)
    error ("%d of %d tests of kalvex pass", n, m);
  endif
  cli_agreement (cli, casefile, fullfile (outdir, "agreement"));
endfunction
