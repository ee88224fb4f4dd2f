## pkg install, describe, load, help, news, citation, calls, agreement with
## kalvex-cli and with the CMake build, pkg test, demos drawn to PNG files and
## pkg uninstall of the kalvex package, in a package prefix and package lists
## of its own (pkg installs globally when run as root, so the global list is
## replaced too).
##
##   pkg_roundtrip (TARBALL, VERSION, PREFIX, LISTDIR, KALVEX_CLI, CASEFILE,
##                  WORKDIR, REFDIR, FIGDIR)
function pkg_roundtrip (tarball, version, prefix, listdir, cli, casefile, workdir, refdir, figdir)

  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (listdir, "local_packages"));
  pkg ("global_list", fullfile (listdir, "global_packages"));
  check (isempty (pkg ("list")), "the package lists in %s are not empty", listdir);

  pkg ("install", tarball);
  installed = pkg ("list");
  check (numel (installed) == 1 && strcmp (installed{1}.name, "kalvex")
         && strcmp (installed{1}.version, version), "pkg install did not list kalvex %s", version);
  check (strncmp (installed{1}.dir, prefix, numel (prefix)),
         "kalvex was installed outside %s: %s", prefix, installed{1}.dir);
  check (! installed{1}.loaded, "kalvex was loaded by pkg install (Autoload: no)");

  ## The metadata: the version bound on Octave, the one-sentence description.
  text = evalc ("pkg describe -verbose kalvex");
  check (! isempty (regexp (text, 'octave\s*>=\s*\d+\.\d+\.\d+', "once")),
         "pkg describe shows no version bound on Octave:\n%s", text);
  desc = pkg ("describe", "kalvex"){1};
  check (isempty (strfind (desc.description, "(")) && numel (strfind (desc.description, ". ")) == 0,
         "the description is not one plain sentence: %s", desc.description);

  pkg load kalvex
  modules = {"kalvex", "kalvex_batch", "kalvex_jacobian", "kalvex_version"};
  for name = modules
    where = which (name{1});
    check (! isempty (regexp (where, '\.mex$', "once")), "%s resolves to %s, not the module", name{1}, where);
    check (exist (fullfile (fileparts (where), [name{1}, ".m"]), "file") == 2,
           "%s.m is not beside %s", name{1}, where);
    check_fp_flags (where);
  endfor

  text = evalc ("help kalvex");
  check (! isempty (strfind (text, "KALVEX  Moment sums")), "help kalvex shows no H1 line:\n%s", text);
  check (! isempty (strfind (text, "kalvex:arrayTooShort")), "help kalvex lists no error identifiers");
  check (strcmp (get_first_help_sentence ("kalvex_jacobian"),
                 "KALVEX_JACOBIAN  kalvex with the exact partial derivatives of its outputs."),
         "help kalvex_jacobian has no summary sentence");
  check (strcmp (get_first_help_sentence ("kalvex_version"),
                 "KALVEX_VERSION  Version and build facts of the kalvex module."),
         "help kalvex_version has no summary sentence");

  text = evalc ("news kalvex");
  check (! isempty (strfind (text, ["Summary of important user-visible changes for kalvex ", version])),
         "news kalvex does not show the changes of %s:\n%s", version, text);
  text = evalc ("citation kalvex");
  check (! isempty (strfind (text, "@Manual{kalvex")) && ! isempty (strfind (text, version)),
         "citation kalvex shows no BibTeX entry for %s:\n%s", version, text);

  check (strcmp (kalvex_version (), version), "kalvex_version () is %s", kalvex_version ());
  facts = kalvex_version ("verbose");
  check (strcmp (facts.host_api, "Octave MEX"), "host API %s", facts.host_api);
  check (strcmp (facts.entries, strjoin (modules, ", ")), "entries %s", facts.entries);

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
  cli_agreement (cli, casefile, workdir, refdir);
  batch_agreement ();

  ## The example ships with the package and runs from it.
  check (! isempty (which ("kalvex_example")), "kalvex_example is not in the package");
  text = evalc ("kalvex_example");
  check (! isempty (strfind (text, "out0[ 1] =")), "kalvex_example printed no outputs:\n%s", text);

  ## pkg test prints a summary; it does not fail by itself.
  report = evalc ("pkg test kalvex");
  printf ("%s", report);
  pass = regexp (report, 'PASS\s+(\d+)', "tokens", "once");
  fail = regexp (report, 'FAIL\s+(\d+)', "tokens", "once");
  check (! isempty (pass) && str2double (pass{1}) > 0, "pkg test kalvex ran no test");
  check (! isempty (fail) && str2double (fail{1}) == 0, "pkg test kalvex had failures");

  ## Every demo runs with its figures hidden, and each plot is a picture.
  files = demo_figures ("kalvex", figdir);
  check (numel (files) >= 3, "the demos drew %d figures", numel (files));
  for k = 1:numel (files)
    check (exist (files{k}, "file") == 2, "%s was not written", files{k});
    img = imread (files{k});
    colours = unique (reshape (img, [], size (img, 3)), "rows");
    check (rows (colours) > 2, "%s is blank (%d colours)", files{k}, rows (colours));
  endfor
  printf ("demo figures: %s\n", strjoin (files, ", "));

  ## Uninstall straight after a call: PKG_DEL releases the loaded modules,
  ## seen here in the process's own map of loaded files.
  kalvex_version ();
  kalvex (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, 1:5, 1:5, 1:5);
  kalvex_batch ([0.3, 0.6, 0.05, 0.5, 0, 5, 0.01], 1:5, 1:5, 1:5);
  kalvex_jacobian (0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, 1:5, 1:5, 1:5);
  check (numel (mapped_modules (prefix)) == 4, "the four modules are not loaded before uninstall");
  pkg ("uninstall", "kalvex");
  left = mapped_modules (prefix);
  check (isempty (left), "pkg uninstall left modules loaded: %s", strjoin (left, ", "));
  check (isempty (pkg ("list")), "kalvex is still listed after pkg uninstall");
  check (all (cellfun (@(name) isempty (which (name)), modules)),
         "kalvex is still found after pkg uninstall");
  left = [glob(fullfile (prefix, "*")); glob(fullfile (prefix, "*", "*"))];
  check (isempty (left), "pkg uninstall left files: %s", strjoin (left', ", "));
  printf ("package round trip: install, describe, load, help, news, citation, calls, %s tests, %d demo figures, uninstall\n",
          pass{1}, numel (files));
endfunction

## The files below PREFIX that the process has mapped (loaded modules).
function files = mapped_modules (prefix)
  maps = fileread ("/proc/self/maps");
  files = unique (regexp (maps, [regexptranslate("escape", prefix), '\S*\.mex'], "match"));
endfunction

function check (ok, varargin)
  if (! ok)
    error (varargin{:});
  endif
endfunction
