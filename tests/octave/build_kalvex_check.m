## build_kalvex.m as a user runs it: the modules and their help land in
## OUTDIR, their %! tests pass there, and kalvex agrees bit for bit with
## kalvex-cli and with the CMake build of the module in REFDIR.
##
##   build_kalvex_check (OUTDIR, KALVEX_CLI, CASEFILE, REFDIR)
function build_kalvex_check (outdir, cli, casefile, refdir)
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
  if (! strcmp (which ("kalvex_version"), fullfile (outdir, "kalvex_version.mex")))
    error ("kalvex_version resolves to '%s', not the module built in %s",
           which ("kalvex_version"), outdir);
  endif
  for name = {"kalvex_batch", "kalvex_jacobian"}
    if (! strcmp (which (name{1}), fullfile (outdir, [name{1}, ".mex"])))
      error ("%s resolves to '%s', not the module built in %s", name{1}, which (name{1}), outdir);
    endif
  endfor
  for name = {"kalvex", "kalvex_batch", "kalvex_jacobian", "kalvex_version"}
    [n, m] = test (name{1}, "quiet", stdout);
    if (m == 0 || n != m)
      error ("%d of %d tests of %s pass", n, m, name{1});
    endif
    check_fp_flags (fullfile (outdir, [name{1}, ".mex"]));
  endfor
  cli_agreement (cli, casefile, fullfile (outdir, "agreement"), refdir);
  batch_agreement ();
endfunction
