## Octave finds the help of a compiled function only in a .m file of the
## same name in the same folder, but pkg install puts .m files and compiled
## files in different folders: move each help file (kalvex.m,
## kalvex_batch.m, kalvex_jacobian.m, kalvex_version.m) beside its module.
function post_install (desc)
  ## pkg's folder for compiled files, by pkg's own naming rule; a search
  ## below the prefix should the rule ever change.
  arch = [__octave_config_info__("canonical_host_type"), "-", ...
          __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  if (! exist (fullfile (archdir, "kalvex.mex"), "file"))
    found = glob (fullfile (desc.archprefix, "*", "kalvex.mex"));
    if (numel (found) != 1)
      error ("kalvex:install",
             "post_install: expected kalvex.mex in %s; found %d below %s",
             archdir, numel (found), desc.archprefix);
    endif
    archdir = fileparts (found{1});
  endif
  for name = {"kalvex", "kalvex_batch", "kalvex_jacobian", "kalvex_version"}
    if (! exist (fullfile (archdir, [name{1}, ".mex"]), "file"))
      error ("kalvex:install", "post_install: %s.mex is missing from %s",
             name{1}, archdir);
    endif
    [status, msg] = movefile (fullfile (desc.dir, [name{1}, ".m"]), archdir);
    if (status != 1)
      error ("kalvex:install",
             "post_install: could not move %s.m beside %s.mex: %s",
             name{1}, name{1}, msg);
    endif
  endfor
endfunction
