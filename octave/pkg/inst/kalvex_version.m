function varargout = kalvex_version (varargin)
%KALVEX_VERSION  Version and build facts of the kalvex module.
%
%   V = KALVEX_VERSION() returns the version string, e.g. '1.1.0'.
%
%   KALVEX_VERSION('verbose') prints what this build of kalvex is:
%     version          the version string
%     host API         the interface it was built for: Octave MEX, MATLAB
%                      MEX or Windows stand-in
%     compiler         the compiler that built it
%     vector unit      the unit the pair pass runs on this processor
%                      (scalar, sse2, avx2, avx512)
%     power function   the power function every power goes through
%     threads          the number of threads a call of kalvex or
%                      kalvex_batch would be allowed now, from
%                      KALVEX_THREADS as it is set at this moment (1 when
%                      it is unset or the build has no threads)
%     entries          the functions this build offers (kalvex,
%                      kalvex_batch, kalvex_jacobian, kalvex_version)
%   S = KALVEX_VERSION('verbose') returns them instead as a struct with the
%   fields version, host_api, compiler, vector_unit, power_function,
%   max_threads and entries.
%
%   Errors: kalvex:wrongInputCount (more than one input),
%   kalvex:tooManyOutputs (more than one output), kalvex:unknownOption (an
%   input other than 'verbose'), kalvex:notBuilt (this help file was found
%   but the compiled module was not).
%
%   kalvex_version is a compiled (MEX) function, built with kalvex.
%
%   See also: kalvex, kalvex_jacobian, build_kalvex

  % Reached only when no compiled kalvex_version precedes this file on the
  % path.
  error ('kalvex:notBuilt', ['kalvex_version: the compiled module kalvex_version.%s was not ', ...
         'found, only its help file %s. Build it with build_kalvex (in the kalvex sources) ', ...
         'and addpath the folder it reports, or install the Octave package and ', ...
         '"pkg load kalvex".'], mexext (), [mfilename('fullpath'), '.m']);
end

%!assert (get_first_help_sentence ("kalvex_version"),
%!        "KALVEX_VERSION  Version and build facts of the kalvex module.")

%!test
%! v = kalvex_version ();
%! assert (ischar (v) && rows (v) == 1);
%! assert (! isempty (regexp (v, '^\d+\.\d+\.\d+$', "once")), v);
%! s = kalvex_version ("verbose");
%! assert (fieldnames (s), {"version"; "host_api"; "compiler"; "vector_unit"; ...
%!                          "power_function"; "max_threads"; "entries"});
%! assert (s.entries, "kalvex, kalvex_batch, kalvex_jacobian, kalvex_version");
%! assert (s.version, v);
%! assert (s.host_api, "Octave MEX");
%! assert (any (strcmp (s.vector_unit, {"scalar", "sse2", "avx2", "avx512"})), s.vector_unit);
%! assert (! isempty (s.compiler) && ! isempty (s.power_function));
%! assert (isa (s.max_threads, "double") && s.max_threads >= 1
%!         && s.max_threads == fix (s.max_threads));

%!test
%! ## The printed facts are the struct's, one a line.
%! s = kalvex_version ("verbose");
%! text = evalc ("kalvex_version ('verbose')");
%! lines = strsplit (strtrim (text), "\n");
%! assert (numel (lines), 7);
%! assert (lines{1}, ["kalvex ", s.version]);
%! expect = {s.host_api, s.compiler, s.vector_unit, s.power_function, ...
%!           sprintf("at most %d", s.max_threads), s.entries};
%! for k = 1:6
%!   assert (regexp (lines{k+1}, [': +', regexptranslate("escape", expect{k}), '$']) > 0, lines{k+1});
%! endfor

%!test
%! ## The thread limit is the one in force when the facts are asked for.
%! saved = getenv ("KALVEX_THREADS");
%! unwind_protect
%!   setenv ("KALVEX_THREADS", "3");
%!   assert (kalvex_version ("verbose").max_threads, 3);
%!   assert (! isempty (strfind (evalc ("kalvex_version ('verbose')"), "at most 3\n")));
%!   setenv ("KALVEX_THREADS", "999");
%!   assert (kalvex_version ("verbose").max_threads, 64);
%!   unsetenv ("KALVEX_THREADS");
%!   assert (kalvex_version ("verbose").max_threads, 1);
%! unwind_protect_cleanup
%!   if (isempty (saved))
%!     unsetenv ("KALVEX_THREADS");
%!   else
%!     setenv ("KALVEX_THREADS", saved);
%!   endif
%! end_unwind_protect

%!test
%! ## Without an output the version lands in ans.
%! kalvex_version ();
%! assert (ans, kalvex_version ());

%!error id=kalvex:wrongInputCount kalvex_version ("verbose", 1)
%!error id=kalvex:tooManyOutputs [a, b] = kalvex_version ()
%!error <The only option is 'verbose'> kalvex_version ("verbos")
%!error id=kalvex:unknownOption kalvex_version ("Verbose")
%!error id=kalvex:unknownOption kalvex_version ("verbose ")
%!error id=kalvex:unknownOption kalvex_version (1)
%!error id=kalvex:unknownOption kalvex_version (["verbose"; "verbose"])
%!error id=kalvex:unknownOption kalvex_version ("verbose"')
