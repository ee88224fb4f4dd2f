## Octave finds the help of a compiled function only in a .m file of the
## same name in the same folder, but pkg install puts .m files and compiled
## files in different folders: move kalvex.m to kalvex.mex.
function post_install (desc)
  mex_file = glob (fullfile (desc.archprefix, "*", "kalvex.mex"));
  if (numel (mex_file) != 1)
    error ("kalvex:install",
           "post_install: expected one kalvex.mex below %s; found %d",
           desc.archprefix, numel (mex_file));
  endif
  [status, msg] = movefile (fullfile (desc.dir, "kalvex.m"),
                            fileparts (mex_file{1}));
  if (status != 1)
    error ("kalvex:install",
           "post_install: could not move kalvex.m beside kalvex.mex: %s", msg);
  endif
endfunction
