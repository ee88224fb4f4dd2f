## pkg install, pkg load, help, calls, agreement with kalvex-cli, pkg test
## and pkg uninstall of the kalvex package, in a package prefix and package
## lists of its own (pkg installs globally when run as root, so the global
## list is replaced too).
##
##   pkg_roundtrip (TARBALL, PREFIX, LISTDIR, KALVEX_CLI, CASEFILE, WORKDIR)
function pkg_roundtrip (tarball, prefix, listdir, cli, casefile, workdir)

  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (listdir, "local_packages"));
  pkg ("global_list", fullfile (listdir, "global_packages"));
  check (isempty (pkg ("list")), "the package lists in %s are not empty", listdir);

  pkg ("install", tarball);
  installed = pkg ("list");
  check (numel (installed) == 1 && strcmp (installed{1}.name, "kalvex")
         && strcmp (installed{1}.version, "1.0.0"), "pkg install did not list kalvex 1.0.0");
  check (strncmp (installed{1}.dir, prefix, numel (prefix)),
         "kalvex was installed outside %s: %s", prefix, installed{1}.dir);

  pkg load kalvex
  where = which ("kalvex");
  check (! isempty (regexp (where, '\.mex$', "once")), "kalvex resolves to %s, not the module", where);
  check (exist (fullfile (fileparts (where), "kalvex.m"), "file") == 2,
         "kalvex.m is not beside %s", where);

  text = evalc ("help kalvex");
  check (! isempty (strfind (text, "KALVEX  Moment sums")), "help kalvex shows no H1 line:\n%s", text);
  check (! isempty (strfind (text, "kalvex:arrayTooShort")), "help kalvex lists no error identifiers");

  [o0, o1, o2, o3] = kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8 1.3 0.6 1.1 0.9], ...
                             [0.9 2.0 0.5 1.5 1.0], [0.2 -0.4 0.7 0.1 0.3]);
  check (isequal ([size(o0); size(o1); size(o2); size(o3)], [1 1; 13 1; 7 1; 4 1]),
         "kalvex returned outputs of the wrong shapes");
  check (abs (o0 - -54.44926249) < 1e-8, "out0 is %.17g", o0);
  try
    kalvex (1, 2, 3);
    error ("kalvex accepted three inputs");
  catch err
    check (strcmp (err.identifier, "kalvex:wrongInputCount"), "identifier %s", err.identifier);
  end_try_catch
  cli_agreement (cli, casefile, workdir);

  ## pkg test prints a summary; it does not fail by itself.
  report = evalc ("pkg test kalvex");
  printf ("%s", report);
  pass = regexp (report, 'PASS\s+(\d+)', "tokens", "once");
  fail = regexp (report, 'FAIL\s+(\d+)', "tokens", "once");
  check (! isempty (pass) && str2double (pass{1}) > 0, "pkg test kalvex ran no test");
  check (! isempty (fail) && str2double (fail{1}) == 0, "pkg test kalvex had failures");

  pkg unload kalvex
  pkg ("uninstall", "kalvex");
  check (isempty (pkg ("list")), "kalvex is still listed after pkg uninstall");
  check (isempty (which ("kalvex")), "kalvex is still found after pkg uninstall");
  left = [glob(fullfile (prefix, "*")); glob(fullfile (prefix, "*", "*"))];
  check (isempty (left), "pkg uninstall left files: %s", strjoin (left', ", "));
  printf ("package round trip: install, load, help, calls, %s tests, uninstall\n", pass{1});
endfunction

function check (ok, varargin)
  if (! ok)
    error (varargin{:});
  endif
endfunction
