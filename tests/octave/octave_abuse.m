## octave_abuse (MEXDIR, NCALLS)
##
## Calls the kalvex module in MEXDIR NCALLS times in this one session with
## generated arguments, good and bad: wrong input and output counts, every
## class, complex and sparse arrays, empty scalars, arrays shorter than the
## count, huge, negative, wrapped and NaN counts. A bad call must raise an
## error whose identifier starts with "kalvex:"; a good call must return real
## double columns of 1, 13, 7 and 4 elements for the outputs asked for, the
## same on a second call. Ends with "octave_abuse: P passed, F failed" and
## an error if anything failed, so that the exit status tells too.

function octave_abuse (mexdir, ncalls)
  if (nargin < 2)
    ncalls = 3000;
  endif
  addpath (mexdir);
  where = which ("kalvex");
  if (exist ("kalvex") != 3 || ! strncmp (where, mexdir, numel (mexdir)))
    error ("octave_abuse: kalvex in %s is not the module found (%s)", mexdir, where);
  endif

  rand ("state", 20240607);
  passed = 0;
  failed = 0;
  completed = 0;
  kinds = struct ();
  for k = 1:ncalls
    [args, nout, kind] = generate_call ();
    want_ok = keeps_contract (args, nout);
    [ok, err, outs] = invoke (args, nout);
    completed += ok;
    problem = "";
    if (want_ok && ! ok)
      problem = sprintf ("good call rejected: %s (%s)", err.message, err.identifier);
    elseif (! want_ok && ok)
      problem = "bad call completed";
    elseif (! ok && ! strncmp (err.identifier, "kalvex:", 7))
      problem = sprintf ("error without a kalvex identifier: '%s': %s", err.identifier, err.message);
    elseif (ok)
      problem = check_outputs (outs, nout);
      if (isempty (problem) && mod (k, 7) == 0)
        [ok2, ~, outs2] = invoke (args, nout);
        if (! ok2 || ! isequaln (outs, outs2))
          problem = "a second identical call gave other outputs";
        endif
      endif
    endif
    if (isempty (problem))
      passed += 1;
    else
      failed += 1;
      if (failed <= 20)
        printf ("call %d (%s, nargin %d, nargout %d): %s\n", k, kind, numel (args), nout, problem);
      endif
    endif
    if (! isfield (kinds, kind))
      kinds.(kind) = 0;
    endif
    kinds.(kind) += 1;
  endfor

  names = fieldnames (kinds);
  for k = 1:numel (names)
    printf ("  %-16s %5d calls\n", names{k}, kinds.(names{k}));
  endfor
  printf ("  %d calls completed, %d raised errors\n", completed, ncalls - completed);
  printf ("octave_abuse: %d passed, %d failed\n", passed, failed);
  if (failed > 0)
    error ("octave_abuse: %d of %d calls misbehaved", failed, ncalls);
  endif
endfunction

## One call with nout outputs requested: whether it completed, the error it
## raised, and the outputs (ans for nout = 0).
function [ok, err, outs] = invoke (args, nout)
  outs = {};
  err = [];
  try
    if (nout == 0)
      kalvex (args{:});
      outs = {ans};
    else
      outs = cell (1, nout);
      [outs{:}] = kalvex (args{:});
    endif
    ok = true;
  catch e
    ok = false;
    err = e;
  end_try_catch
endfunction

function problem = check_outputs (outs, nout)
  rows = [1 13 7 4];
  problem = "";
  for k = 1:max (nout, 1)
    o = outs{k};
    if (! isa (o, "double") || ! isreal (o) || issparse (o))
      problem = sprintf ("output %d is %s, not a real double array", k, class (o));
    elseif (! isequal (size (o), [rows(k) 1]))
      problem = sprintf ("output %d is %s, expected %dx1", k, mat2str (size (o)), rows(k));
    endif
    if (! isempty (problem))
      return;
    endif
  endfor
endfunction

## The call contract: ten real full double inputs, the first seven not
## empty, at most four outputs, and arrays of at least N elements when N > 0.
function ok = keeps_contract (args, nout)
  ok = numel (args) == 10 && nout <= 4;
  if (! ok)
    return;
  endif
  for k = 1:10
    a = args{k};
    if (! isa (a, "double") || ! isreal (a) || issparse (a) || (k <= 7 && isempty (a)))
      ok = false;
      return;
    endif
  endfor
  N = expected_count (args{6}(1));
  if (N > 0)
    ok = all (cellfun (@numel, args(8:10)) >= N);
  endif
endfunction

## The count as the module takes it: truncated toward zero, low 32 bits as a
## signed integer; NaN, infinities and magnitudes from 2^63 on give 0.
function N = expected_count (v)
  if (isnan (v) || abs (v) >= 2^63)
    N = 0;
    return;
  endif
  N = mod (fix (v), 2^32);
  if (N >= 2^31)
    N -= 2^32;
  endif
endfunction

function v = pick (list)
  v = list{randi (numel (list))};
endfunction

function x = any_scalar ()
  x = pick ({0, -0, 1, -1, 0.5, 0.6, 0.05, 0.25, 1e300, -1e300, realmin/4, NaN, Inf, -Inf, ...
             2^63, 2^64, randn(), 10 * rand()});
endfunction

## Counts of every sort, and a length that covers the count when it is
## within reach.
function [c, len] = any_count ()
  r = rand ();
  if (r < 0.5)
    c = randi ([0 300]) + pick ({0, 0.25, 0.5, 0.999});
  elseif (r < 0.6)
    c = -randi (1000) - pick ({0, 0.9});
  else
    c = pick ({NaN, Inf, -Inf, 2^63, -2^63, 2^64, 1e300, 3e9, -3e9, 2^32 + 5, 2^32 + 2^31 + 7, ...
               2^31 - 1, 2^31, -2^31, 2^53, -0.5, 0.999, -3.9, 3.9, 2^63 - 1024});
  endif
  len = max (0, min (expected_count (c), 400));
endfunction

## An observation array of at least len elements, in any shape.
function a = any_array (len)
  n = len + pick ({0, 0, 1, 5});
  v = 0.05 + 2 * rand (n, 1);
  if (rand () < 0.1 && n > 0)
    v(randi (n)) = pick ({NaN, Inf, -Inf, 0, -1});
  endif
  switch (randi (4))
    case 1
      a = v;
    case 2
      a = v.';
    case 3
      if (mod (n, 2) == 0 && n > 0)
        a = reshape (v, 2, n / 2);
      else
        a = v;
      endif
    otherwise
      a = reshape (v, 1, 1, n);
  endswitch
endfunction

function args = good_args ()
  args = cell (1, 10);
  for k = [1:5 7]
    args{k} = any_scalar ();
    if (rand () < 0.05)
      args{k} = [args{k} 1 2];  # only the first element counts
    endif
  endfor
  [args{6}, len] = any_count ();
  for k = 8:10
    args{k} = any_array (len);
  endfor
endfunction

## A value that is not a real full double array, or an empty one.
function x = wrong_value ()
  x = pick ({single(1), int8(1), uint8(2), int16(3), uint16(4), int32(5), uint32(6), int64(7), ...
             uint64(8), true, "a", "", {1}, {}, struct("a", 1), struct([]), @sin, complex(1, 0), ...
             1 + 2i, [1 2i], sparse(1), sparse([1 0 2]), sparse(true), single([1 2 3]), ...
             int32([1 2 3]), zeros(0, 1), zeros(1, 0), [], zeros(3, 0)});
endfunction

function [args, nout, kind] = generate_call ()
  args = good_args ();
  nout = randi ([0 4]);
  r = rand ();
  if (r < 0.35)
    kind = "good";
  elseif (r < 0.47)
    kind = "inputCount";
    n = pick ({0, 1, 5, 9, 11, 12});
    if (n < 10)
      args = args(1:n);
    else
      args(11:n) = {1};
    endif
  elseif (r < 0.55)
    kind = "outputCount";
    nout = randi ([5 6]);
  elseif (r < 0.75)
    kind = "wrongValue";
    for j = 1:randi (2)
      args{randi (10)} = wrong_value ();
    endfor
  elseif (r < 0.9)
    kind = "shortArray";
    N = randi ([1 300]);
    args{6} = N + pick ({0, 0.5});
    k = randi ([8 10]);
    args{k} = args{k}(1:min (end, N - 1));
  else
    kind = "hugeCount";
    args{6} = pick ({2^31 - 1, 2^31 - 0.5, 1e9, -3e9, 2^32 + 2^31 - 1, 2^52 + 7});
  endif
endfunction
