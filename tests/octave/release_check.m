## One step of the package's test in another Octave release; each step runs
## in an Octave of its own, started by scripts/test-octave-releases.
##
##   release_check ("install", PKGDIR, TARBALL, VERSION)
##       pkg install TARBALL into PKGDIR; kalvex VERSION is then listed there
##   release_check ("test", PKGDIR)
##       pkg test kalvex: at least one test, and every test passes
##   release_check ("bits", PKGDIR, OUTFILE)
##       writes the reference call's 25 doubles and kalvex_jacobian's 125
##       partials of it to OUTFILE, one a line as the hex of their bits, for
##       the caller to hold against another Octave's; checks that
##       kalvex_jacobian's values are kalvex's bits, that kalvex_batch gives
##       single calls' bits (with eight outputs, kalvex_jacobian's) and that
##       the modules' error identifiers come through
##
## PKGDIR holds the package prefix and package lists (root runs Octave here,
## and pkg would otherwise install into Octave's own tree). An empty PKGDIR
## means: the modules already on the path.
function release_check (step, pkgdir, varargin)
  printf ("%s, Octave %s\n", step, version ());
  if (! isempty (pkgdir))
    pkg ("prefix", fullfile (pkgdir, "prefix"), fullfile (pkgdir, "prefix"));
    pkg ("local_list", fullfile (pkgdir, "local_packages"));
    pkg ("global_list", fullfile (pkgdir, "global_packages"));
  endif
  switch (step)
    case "install"
      install_step (varargin{:});
    case "test"
      pkg load kalvex
      test_step ();
    case "bits"
      if (! isempty (pkgdir))
        pkg load kalvex
      endif
      bits_step (varargin{:});
    otherwise
      error ("release_check: unknown step '%s'", step);
  endswitch
endfunction

function install_step (tarball, version)
  check (isempty (pkg ("list")), "the package lists are not empty before pkg install");
  ## -verbose: the build's own output (compiler warnings among it) goes to
  ## the log, where the caller looks for warnings.
  pkg ("install", "-verbose", tarball);
  installed = pkg ("list");
  check (numel (installed) == 1 && strcmp (installed{1}.name, "kalvex")
         && strcmp (installed{1}.version, version),
         "pkg install did not list kalvex %s", version);
  printf ("installed kalvex %s in %s\n", version, installed{1}.dir);
endfunction

function test_step ()
  ## pkg test prints a summary; it does not fail by itself.
  report = evalc ("pkg test kalvex");
  printf ("%s", report);
  pass = regexp (report, 'PASS\s+(\d+)', "tokens", "once");
  fail = regexp (report, 'FAIL\s+(\d+)', "tokens", "once");
  check (! isempty (pass) && str2double (pass{1}) > 0, "pkg test kalvex ran no test");
  check (! isempty (fail), "pkg test kalvex printed no count of failures");
  check (str2double (fail{1}) == 0, "pkg test kalvex: %s failed", fail{1});
  printf ("pkg test kalvex: %s passed, 0 failed\n", pass{1});
endfunction

function bits_step (outfile)
  for name = {"kalvex", "kalvex_batch", "kalvex_jacobian"}
    where = which (name{1});
    check (! isempty (regexp (where, '\.mex$', "once")),
           "%s resolves to '%s', not to the module", name{1}, where);
  endfor
  A = [0.8 1.3 0.6 1.1 0.9];  B = [0.9 2.0 0.5 1.5 1.0];  C = [0.2 -0.4 0.7 0.1 0.3];

  ## The reference call of README.md.
  ref = cell (1, 4);
  [ref{:}] = kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C);
  values = cellfun (@(x) x(:), ref, "UniformOutput", false);
  values = vertcat (values{:});
  check (numel (values) == 25, "the reference call gave %d doubles, not 25", numel (values));
  fid = fopen (outfile, "w");
  check (fid >= 0, "cannot write %s", outfile);
  for j = 1:4
    for i = 1:numel (ref{j})
      fprintf (fid, "out%d(%d) %s\n", j - 1, i, num2hex (ref{j}(i)));
    endfor
  endfor
  ## The same call's partials, and its values against kalvex's.
  jac = cell (1, 8);
  [jac{:}] = kalvex_jacobian (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, B, C);
  for j = 1:4
    check (isequal (typecast (jac{j}(:), "uint64"), typecast (ref{j}(:), "uint64")),
           "kalvex_jacobian: out%d is not the bits of kalvex's", j - 1);
    d = jac{j + 4};
    check (isequal (size (d), [numel(ref{j}), 5]), "kalvex_jacobian: d%d is %s", j - 1,
           mat2str (size (d)));
    for i = 1:rows (d)
      for w = 1:5
        fprintf (fid, "d%d(%d,%d) %s\n", j - 1, i, w, num2hex (d(i, w)));
      endfor
    endfor
  endfor
  fclose (fid);

  ## Rows of a batch against single calls: the reference row, another P2,
  ## a shorter N, and a row whose series is its own column.
  P = [0.3 0.6 0.05 0.5 0 5 0.01;
       0.3 0.7 0.05 0.5 0 5 0.01;
       0.3 0.6 0.05 0.5 0 3 0.01;
       -0.1 0.4 0.02 0.9 1.5 5 -0.02];
  As = repmat (A', 1, 4);  As(:, 4) = [1.2; 0.7; 0.95; 1.05; 0.6];
  got = cell (1, 4);
  [got{:}] = kalvex_batch (P, As, B, C);
  for k = 1:rows (P)
    want = cell (1, 4);
    [want{:}] = kalvex (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), P(k, 6), P(k, 7),
                        As(:, k), B, C);
    for j = 1:4
      check (isequal (typecast (got{j}(:, k), "uint64"), typecast (want{j}(:), "uint64")),
             "kalvex_batch row %d: out%d is not the bits of kalvex's", k, j - 1);
    endfor
  endfor
  got = cell (1, 8);
  [got{:}] = kalvex_batch (P, As, B, C);
  for k = 1:rows (P)
    want = cell (1, 8);
    [want{:}] = kalvex_jacobian (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), P(k, 6), P(k, 7),
                                 As(:, k), B, C);
    for j = 5:8
      check (isequal (typecast (reshape (got{j}(:, :, k), [], 1), "uint64"),
                      typecast (want{j}(:), "uint64")),
             "kalvex_batch row %d: d%d is not the bits of kalvex_jacobian's", k, j - 5);
    endfor
  endfor

  ## Identifiers from both modules.
  calls = {@() kalvex (1, 2, 3, 4, 5, 6, 7, 8, 9), "kalvex:wrongInputCount";
           @() kalvex_batch (zeros (1, 6), A, B, C), "kalvex:wrongShape";
           @() kalvex_jacobian (1, 2, 3, 4, 5, 6, 7, 8, 9, 10), "kalvex:arrayTooShort"};
  for k = 1:rows (calls)
    id = "";
    try
      calls{k, 1} ();
    catch err
      id = err.identifier;
    end_try_catch
    check (strcmp (id, calls{k, 2}), "%s raised '%s', not %s",
           func2str (calls{k, 1}), id, calls{k, 2});
  endfor
  printf ("bits: 25 doubles and 125 partials written, %d batch rows agree, %d identifiers come through\n",
          rows (P), rows (calls));
endfunction

function check (ok, varargin)
  if (! ok)
    error (varargin{:});
  endif
endfunction
