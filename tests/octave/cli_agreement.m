## Octave's kalvex against kalvex-cli, bit for bit: on the case file given
## and on a batch of generated cases (NaN, infinities, signed zeros,
## negative data, degenerate factors, fractional, negative and wrapping
## counts). Both are written as a case file, kalvex-cli runs it, and every
## printed output must read back to the very double Octave returned (NaN
## matching NaN, since the driver prints every NaN alike).
##
## Runs the kalvex first on the path, so the built module (addpath) or an
## installed package (pkg load) alike. Given REFDIR, a folder with another
## build of the module (the CMake build), the same cases also run through
## that module, and every output must have the very same bits.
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
    if (! isempty (refdir))
      n = compare_modules (cases, refdir, what);
      printf ("%s: %d outputs bit for bit equal to the module in %s\n", what, n, refdir);
    endif
  endfor
endfunction

function outs = run_cases (cases)
  outs = cell (size (cases));
  for k = 1:numel (cases)
    c = cases{k};
    [o{1:4}] = kalvex (c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7, c.A, c.B, c.C);
    outs{k} = o;
  endfor
endfunction

## The kalvex on the path against the one in REFDIR, NaN bits included. The
## current folder precedes the whole path, so REFDIR's module is reached by
## changing into it, and the path's own comes back on changing out.
function n = compare_modules (cases, refdir, what)
  mine = run_cases (cases);
  where = which ("kalvex");
  old = pwd ();
  unwind_protect
    cd (refdir);
    clear kalvex;
    ref = fullfile (refdir, ["kalvex.", mexext()]);
    if (! strcmp (which ("kalvex"), ref))
      error ("%s: kalvex resolves to %s, not %s", what, which ("kalvex"), ref);
    endif
    theirs = run_cases (cases);
  unwind_protect_cleanup
    cd (old);
    clear kalvex;
  end_unwind_protect
  if (! strcmp (which ("kalvex"), where))
    error ("%s: kalvex resolves to %s after the comparison, not %s", what, which ("kalvex"), where);
  endif
  n = 0;
  for k = 1:numel (cases)
    for j = 1:4
      a = num2hex (mine{k}{j});
      b = num2hex (theirs{k}{j});
      if (! isequal (size (a), size (b)) || ! all (all (a == b)))
        bad = find (any (a != b, 2), 1);
        error ("%s case %d: out%d(%d) is %s from %s, %s from %s", what, k, j - 1, bad,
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

## Reads kalvex-cli's blocks: four lines "outK = v ..." per case.
function outs = read_outputs (text)
  lines = strsplit (strtrim (text), "\n");
  lines = lines (! cellfun (@isempty, strtrim (lines)));
  if (mod (numel (lines), 4) != 0)
    error ("kalvex-cli printed %d output lines, not a multiple of four", numel (lines));
  endif
  outs = {};
  for k = 1:4:numel (lines)
    o = cell (1, 4);
    for j = 0:3
      [key, rest] = strtok (lines{k + j}, "=");
      if (! strcmp (strtrim (key), sprintf ("out%d", j)))
        error ("unexpected kalvex-cli line: %s", lines{k + j});
      endif
      o{j + 1} = str2double (strsplit (strtrim (rest(2:end))))(:);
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

