function build_kalvex (outdir)
%BUILD_KALVEX  Build the kalvex modules with this host's own mex command.
%
%   BUILD_KALVEX builds kalvex, kalvex_batch, kalvex_jacobian and
%   kalvex_version (every entry NAME_mex.cpp that sources.list names) from
%   the sources beside this file into the folder build-mex beside it, and
%   puts their help files (kalvex.m, kalvex_batch.m, kalvex_jacobian.m,
%   kalvex_version.m) next to the modules so that "help kalvex" works.
%   BUILD_KALVEX(OUTDIR) builds into OUTDIR instead.
%
%   Then: addpath(OUTDIR); help kalvex; kalvex_version('verbose')
%
%   Every build carries the same floating-point contract, the flags of
%   platform/fp_flags.txt: no fused multiply-add contraction, no constant
%   folding that assumes the rounding mode, and on 32-bit x86 doubles in
%   SSE2 (the sources refuse to compile otherwise). With GCC or Clang on x86-64 the vector units of the pair
%   pass are built too and chosen at run time; elsewhere the portable unit
%   alone is built.
%
%   See also: kalvex, kalvex_batch, kalvex_jacobian, kalvex_version

  root = fileparts (mfilename ('fullpath'));
  if nargin < 1
    outdir = fullfile (root, 'build-mex');
  end
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end

  % The one place that names the version.
  version_h = fileread (fullfile (root, 'engine', 'version.h'));
  kalvex_ver = regexp (version_h, '#define KALVEX_VERSION "(\d+\.\d+\.\d+)"', 'tokens', 'once');
  if isempty (kalvex_ver)
    error ('kalvex:build', 'build_kalvex: no KALVEX_VERSION "x.y.z" in %s', ...
           fullfile (root, 'engine', 'version.h'));
  end

  % sources.list names every source, library by library; each entry
  % NAME_mex.cpp of its [entry] section is the module NAME, and
  % kalvex_version reports the modules' names (in name order, as every
  % build path gives them).
  [listed, dirs] = listed_sources (root);
  libraries = [listed.args, listed.power, listed.pool, listed.kernel, listed.jacobian, listed.engine];
  [~, stems] = cellfun (@fileparts, listed.entry, 'UniformOutput', false);
  is_entry = ~cellfun ('isempty', regexp (stems, '_mex$', 'once'));
  [names, order] = sort (regexprep (stems(is_entry), '_mex$', ''));
  entries = listed.entry(is_entry);
  entries = entries(order);
  defines = {['-DKALVEX_ENTRIES=', strjoin(names, ',')]};
  includes = cellfun (@(d) ['-I', d], dirs, 'UniformOutput', false);
  [fp, fp_x86_32] = fp_flags (root);

  for k = 1:numel (names)
    name = names{k};
    sources = [entries(k), libraries];
    if exist ('OCTAVE_VERSION', 'builtin')
      % Octave's mex is mkoctfile --mex, which hands -f, -m and -std flags
      % to the compiler as they are.
      flags = [{'-std=c++17'}, fp, {'-DKALVEX_HOST_OCTAVE'}];
      if ~isempty (regexp (computer (), '^i[3-6]86', 'once'))
        flags = [flags, fp_x86_32];
      end
      mex ('-o', fullfile (outdir, [name, '.', mexext()]), includes{:}, defines{:}, flags{:}, sources{:});
    else
      flags = matlab_flags (fp, fp_x86_32);
      mex ('-outdir', outdir, '-output', name, includes{:}, defines{:}, flags{:}, sources{:});
    end
    copyfile (fullfile (root, 'octave', 'pkg', 'inst', [name, '.m']), outdir);
  end

  fprintf ('kalvex %s built in %s\nUse it with: addpath(''%s'')\n', kalvex_ver{1}, outdir, outdir);
end

% The C++ sources of each [section] of sources.list, as full paths, and every
% folder that holds a listed header (the include path).
function [listed, dirs] = listed_sources (root)
  text = fileread (fullfile (root, 'sources.list'));
  lines = strtrim (regexp (text, '\r?\n', 'split'));
  listed = struct ();
  dirs = {};
  section = '';
  for k = 1:numel (lines)
    line = lines{k};
    if isempty (line) || line(1) == '#'
      continue;
    end
    name = regexp (line, '^\[([a-z0-9_]+)\]$', 'tokens', 'once');
    if ~isempty (name)
      section = name{1};
      listed.(section) = {};
      continue;
    end
    if isempty (section)
      error ('kalvex:build', 'build_kalvex: sources.list names %s before any [section]', line);
    end
    file = fullfile (root, strrep (line, '/', filesep ()));
    if ~exist (file, 'file')
      error ('kalvex:build', 'build_kalvex: sources.list names %s, which does not exist', line);
    end
    [folder, ~, ext] = fileparts (file);
    if strcmp (ext, '.cpp')
      listed.(section){end+1} = file;
    elseif ~any (strcmp (dirs, folder))
      dirs{end+1} = folder;
    end
  end
end

% The floating-point flags of platform/fp_flags.txt: those of every build,
% and those added on 32-bit x86.
function [fp, fp_x86_32] = fp_flags (root)
  file = fullfile (root, 'platform', 'fp_flags.txt');
  text = fileread (file);
  fp = flag_line (text, 'all', file);
  fp_x86_32 = flag_line (text, 'x86-32', file);
end

function flags = flag_line (text, name, file)
  line = regexp (text, ['^', name, ':([^\r\n]*)'], 'tokens', 'once', 'lineanchors');
  if isempty (line) || isempty (strtrim (line{1}))
    error ('kalvex:build', 'build_kalvex: %s has no ''%s:'' line', file, name);
  end
  flags = strsplit (strtrim (line{1}));
end

% MATLAB's mex takes compiler flags as variable settings: COMPFLAGS for
% Microsoft's compiler, CXXFLAGS for GCC, Clang and MinGW.
function flags = matlab_flags (fp, fp_x86_32)
  cc = mex.getCompilerConfigurations ('C++', 'Selected');
  if ~isempty (cc) && ~isempty (strfind (cc(1).ShortName, 'MSVC'))
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    if strcmp (computer ('arch'), 'win32') || strcmp (computer ('arch'), 'glnx86')
      fp = [fp, fp_x86_32];
    end
    flags = {['CXXFLAGS=$CXXFLAGS -std=c++17 ', strjoin(fp, ' ')]};
  end
end
