## Octave's kalvex against kalvex-cli, bit for bit: on the case file given
## and on a batch of generated cases (NaN, infinities, signed zeros,
## negative data, degenerate factors, fractional, negative and wrapping
## counts). Both are written as a case file, kalvex-cli runs it, and every
## printed output must read back to the very double Octave returned (NaN
## matching NaN, since the driver prints every NaN alike).
##
## kalvex_jacobian likewise against kalvex-cli --jacobian: its values are
## kalvex's bits, and every partial reads back to the driver's d lines.
##
## Runs the kalvex first on the path, so the built module (addpath) or an
## installed package (pkg load) alike. Given REFDIR, a folder with another
## build of the modules (the CMake build), the same cases also run through
## its kalvex and kalvex_jacobian, and every output must have the very same
## bits.
##
##   cli_agreement (KALVEX_CLI, CASEFILE, WORKDIR [, REFDIR])
function cli_agreement (cli, casefile, workdir, refdir = "")
  if (! isfolder (workdir))
    mkdir (workdir);
  endif

  ## The case file runs through kalvex-cli as it is; the generated cases are
  ## written out first.
  generated = fullfile (workdir, "generated.txt");
  write_cases (generated, generate_cases (600));
  batches = {"reference", casefile; "generated", generated};
  for b = 1:rows (batches)
    [what, file] = batches{b, :};
    cases = read_cases (file);
    [status, text] = system (sprintf ("'%s' '%s'", cli, file));
    if (status != 0)
      error ("kalvex-cli failed on %s (status %d): %s", file, status, text);
    endif
    n = compare (cases, read_outputs (text), what);
    printf ("%s: %d cases, %d outputs bit for bit equal\n", what, numel (cases), n);
    [status, text] = system (sprintf ("'%s' --jacobian '%s'", cli, file));
    if (status != 0)
      error ("kalvex-cli --jacobian failed on %s (status %d): %s", file, status, text);
    endif
    n = compare_jacobian (cases, read_outputs (text, true), what);
    printf ("%s: %d values and partials of kalvex_jacobian bit for bit equal\n", what, n);
    if (! isempty (refdir))
      n = compare_modules (cases, refdir, what, "kalvex");
      printf ("%s: %d outputs bit for bit equal to the module in %s\n", what, n, refdir);
      n = compare_modules (cases, refdir, what, "kalvex_jacobian");
      printf ("%s: %d values and partials bit for bit equal to kalvex_jacobian in %s\n", what, n, refdir);
    endif
  endfor
endfunction

## Every case through NAME (kalvex: its four outputs; kalvex_jacobian: its
## eight).
function outs = run_cases (cases, name = "kalvex")
  f = str2func (name);
  nout = 4 + 4 * strcmp (name, "kalvex_jacobian");
  outs = cell (size (cases));
  for k = 1:numel (cases)
    c = cases{k};
    o = cell (1, nout);
    [o{:}] = f (c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7, c.A, c.B, c.C);
    outs{k} = o;
  endfor
endfunction

## The module NAME on the path against the one in REFDIR, NaN bits
## included. The current folder precedes the whole path, so REFDIR's module
## is reached by changing into it, and the path's own comes back on
## changing out.
function n = compare_modules (cases, refdir, what, name)
  mine = run_cases (cases, name);
  where = which (name);
  old = pwd ();
  unwind_protect
    cd (refdir);
    clear (name);
    ref = fullfile (refdir, [name, ".", mexext()]);
    if (! strcmp (which (name), ref))
      error ("%s: %s resolves to %s, not %s", what, name, which (name), ref);
    endif
    theirs = run_cases (cases, name);
  unwind_protect_cleanup
    cd (old);
    clear (name);
  end_unwind_protect
  if (! strcmp (which (name), where))
    error ("%s: %s resolves to %s after the comparison, not %s", what, name, which (name), where);
  endif
  labels = {"out0", "out1", "out2", "out3", "d0", "d1", "d2", "d3"};
  n = 0;
  for k = 1:numel (cases)
    for j = 1:numel (mine{k})
      a = num2hex (mine{k}{j}(:));
      b = num2hex (theirs{k}{j}(:));
      if (! isequal (size (mine{k}{j}), size (theirs{k}{j})) || ! all (all (a == b)))
        bad = find (any (a != b, 2), 1);
        error ("%s case %d: %s element %d is %s from %s, %s from %s", what, k, labels{j}, bad,
               a(bad, :), where, b(bad, :), ref);
      endif
      n += rows (a);
    endfor
  endfor
endfunction

function cases = read_cases (file)
  text = fileread (file);
  lines = strsplit (text, "\n", "CollapseDelimiters", false);
  cases = {};
  cur = struct ();
  for k = 1:numel (lines)
    line = strtrim (lines{k});
    if (isempty (line))
      if (! isempty (fieldnames (cur)))
        cases{end+1} = cur;
        cur = struct ();
      endif
      continue;
    endif
    if (line(1) == "#")
      continue;
    endif
    [key, rest] = strtok (line, "=");
    key = strtrim (key);
    rest = strtrim (rest(2:end));
    if (isempty (rest))
      vals = zeros (1, 0);
    else
      vals = str2double (strsplit (rest));
    endif
    cur.(key) = vals;
  endfor
  if (! isempty (fieldnames (cur)))
    cases{end+1} = cur;
  endif
endfunction

function write_cases (file, cases)
  fid = fopen (file, "w");
  keys = {"P1", "P2", "P3", "P4", "P5", "count", "P7", "A", "B", "C"};
  for k = 1:numel (cases)
    for key = keys
      fprintf (fid, "%s =", key{1});
      fprintf (fid, " %.17g", cases{k}.(key{1}));
      fprintf (fid, "\n");
    endfor
    fprintf (fid, "\n");
  endfor
  fclose (fid);
endfunction

## Reads kalvex-cli's blocks: four lines "outK = v ..." per case, and with
## --jacobian (PARTIALS true) four more, "dK = ...", element by element with
## each element's five partials in turn, read as the len-by-5 matrix.
function outs = read_outputs (text, partials = false)
  lines = strsplit (strtrim (text), "\n");
  lines = lines (! cellfun (@isempty, strtrim (lines)));
  keys = {"out0", "out1", "out2", "out3"};
  if (partials)
    keys = [keys, {"d0", "d1", "d2", "d3"}];
  endif
  per = numel (keys);
  if (mod (numel (lines), per) != 0)
    error ("kalvex-cli printed %d output lines, not a multiple of %d", numel (lines), per);
  endif
  outs = {};
  for k = 1:per:numel (lines)
    o = cell (1, per);
    for j = 1:per
      [key, rest] = strtok (lines{k + j - 1}, "=");
      if (! strcmp (strtrim (key), keys{j}))
        error ("unexpected kalvex-cli line: %s", lines{k + j - 1});
      endif
      v = str2double (strsplit (strtrim (rest(2:end))))(:);
      if (j > 4)
        v = reshape (v, 5, [])';
      endif
      o{j} = v;
    endfor
    outs{end+1} = o;
  endfor
endfunction

function v = pick (pool)
  v = pool(randi (numel (pool)));
endfunction

function cases = generate_cases (n)
  rand ("state", 20260101);
  randn ("state", 20260101);
  special = [NaN, Inf, -Inf, 0, -0, 1, -1, 0.5, -2.5, 1e300, 5e-324];
  cases = cell (1, n);
  for k = 1:n
    c = struct ();
    scal = 0.2 * randn (1, 7) + [0.3, 0.3, 0.1, 0.5, 0, 0, 0.01];
    if (rand () < 0.25)
      scal(randi (7)) = pick (special);
    endif
    switch (randi (6))
      case 1   # m1 = 1
        scal(3) = 0;  scal(2) = 1;
      case 2   # m1 = m2 = 0
        scal(3) = 0;  scal(2) = 0;
      case 3   # m2 >= 1, the plain path
        scal(2) = 0.1;  scal(3) = 0.5 + rand ();
    endswitch
    N = randi ([0, 12]);
    switch (randi (8))
      case 1
        count = -randi (20) - rand ();
      case 2
        count = pick ([NaN, Inf, -Inf, 0.999, -0.5]);
      case 3
        count = 2^32 + N;   # wraps to N
      otherwise
        count = N + rand () * 0.99;
    endswitch
    len = N + randi ([0, 3]);
    data = 0.5 + randn (3, len);
    hit = rand (3, len) < 0.08;
    data(hit) = special(randi (numel (special), nnz (hit), 1));
    c.P1 = scal(1);  c.P2 = scal(2);  c.P3 = scal(3);  c.P4 = scal(4);
    c.P5 = scal(5);  c.count = count;  c.P7 = scal(7);
    c.A = data(1, :);  c.B = data(2, :);  c.C = data(3, :);
    cases{k} = c;
  endfor
endfunction

## kalvex_jacobian against the driver's blocks with partials, and its
## values against kalvex's own, bit for bit (NaN bits included).
function n = compare_jacobian (cases, cli_outs, what)
  if (numel (cli_outs) != numel (cases))
    error ("%s: kalvex-cli --jacobian gave %d blocks for %d cases", what, numel (cli_outs), numel (cases));
  endif
  labels = {"out0", "out1", "out2", "out3", "d0", "d1", "d2", "d3"};
  mine = run_cases (cases, "kalvex_jacobian");
  plain = run_cases (cases, "kalvex");
  n = 0;
  for k = 1:numel (cases)
    for j = 1:8
      a = mine{k}{j};
      b = cli_outs{k}{j};
      same = strcmp (cellstr (num2hex (a(:))), cellstr (num2hex (b(:)))) | (isnan (a(:)) & isnan (b(:)));
      if (! isequal (size (a), size (b)) || ! all (same))
        bad = find (! same, 1);
        error ("%s case %d: %s element %d is %s in Octave, %s from kalvex-cli --jacobian", what, k,
               labels{j}, bad, num2hex (a(bad)), num2hex (b(bad)));
      endif
      n += numel (a);
    endfor
    for j = 1:4
      if (! strcmp (num2hex (mine{k}{j}), num2hex (plain{k}{j})))
        error ("%s case %d: out%d of kalvex_jacobian is not kalvex's", what, k, j - 1);
      endif
    endfor
  endfor
endfunction

function n = compare (cases, cli_outs, what)
  if (numel (cli_outs) != numel (cases))
    error ("%s: kalvex-cli gave %d blocks for %d cases", what, numel (cli_outs), numel (cases));
  endif
  n = 0;
  for k = 1:numel (cases)
    c = cases{k};
    [o{1:4}] = kalvex (c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7, c.A, c.B, c.C);
    for j = 1:4
      mine = o{j};
      theirs = cli_outs{k}{j};
      same = strcmp (cellstr (num2hex (mine)), cellstr (num2hex (theirs))) ...
             | (isnan (mine) & isnan (theirs));
      if (! isequal (size (mine), size (theirs)) || ! all (same))
        bad = find (! same, 1);
        error ("%s case %d: out%d(%d) is %s in Octave, %s from kalvex-cli", what, k,
               j - 1, bad, num2hex (mine(bad)), num2hex (theirs(bad)));
      endif
      n += numel (mine);
    endfor
  endfor
endfunction

