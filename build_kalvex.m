function build_kalvex (outdir)
%BUILD_KALVEX  Build the kalvex module with this host's own mex command.
%   BUILD_KALVEX builds kalvex from the sources beside this file into the
%   folder build-mex beside it, and puts kalvex.m (the help and tests) next
%   to the module so that "help kalvex" works.
%   BUILD_KALVEX(OUTDIR) builds into OUTDIR instead.
%
%   Then: addpath(OUTDIR); help kalvex
%
%   Any compiler that the host's mex command knows will do: with GCC or
%   Clang on x86-64 the vector units of the pair pass are built too and
%   chosen at run time; elsewhere the portable unit alone is built.

  root = fileparts (mfilename ('fullpath'));
  if nargin < 1
    outdir = fullfile (root, 'build-mex');
  end
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end

  kernel = dir (fullfile (root, 'kernel', '*.cpp'));
  kernel_sources = cellfun (@(f) fullfile (root, 'kernel', f), {kernel.name}, 'UniformOutput', false);
  sources = [{fullfile(root, 'entry', 'kalvex_mex.cpp'), fullfile(root, 'entry', 'count.cpp')}, kernel_sources];
  flags = {['-I', fullfile(root, 'entry')], ['-I', fullfile(root, 'kernel')]};

  if exist ('OCTAVE_VERSION', 'builtin')
    mex ('-o', fullfile (outdir, 'kalvex.mex'), flags{:}, sources{:});
  else
    mex ('-outdir', outdir, '-output', 'kalvex', flags{:}, sources{:});
  end

  copyfile (fullfile (root, 'octave', 'pkg', 'inst', 'kalvex.m'), outdir);
  fprintf ('kalvex built in %s\nUse it with: addpath(''%s'')\n', outdir, outdir);
end
