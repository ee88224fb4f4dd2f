## Every C++ unit of a module built with GCC carries the floating-point flags
## and the C++ standard of the CMake build: GCC records each unit's flags in
## its debug information (DW_AT_producer), which readelf shows.
##
##   check_fp_flags (MODULE)
function check_fp_flags (module)
  [status, text] = system (sprintf ("readelf --debug-dump=info '%s'", module));
  if (status != 0)
    error ("readelf failed on %s (status %d)", module, status);
  endif
  producers = regexp (text, 'DW_AT_producer\s*:[^\n]*?(GNU C\+\+[^\n]*)', "tokens");
  units = numel (producers);
  producers = unique (cellfun (@(t) t{1}, producers, "UniformOutput", false));
  if (isempty (producers))
    error ("%s has no C++ units with recorded flags (not built by GCC with -g?)", module);
  endif
  want = {"-ffp-contract=off", "-frounding-math", "-std=c++17"};
  for k = 1:numel (producers)
    flags = strsplit (producers{k}, " ");
    lacking = want(! ismember (want, flags));
    if (! isempty (lacking))
      error ("%s: a unit was built without %s: %s", module, strjoin (lacking, " "), producers{k});
    endif
  endfor
  printf ("%s: %d C++ units, each built with %s\n", module, units, strjoin (want, " "));
endfunction
