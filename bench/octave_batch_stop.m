## How soon kalvex_batch answers Ctrl-C: a batch of K rows of N = 1 (one
## shared series), on one thread and with KALVEX_THREADS=auto, gets SIGINT
## from a helper process at a spread of moments during the call. For each
## trial: when the signal went, in which phase of the call it landed, the
## module's own time from the signal to its raising kalvex:interrupted
## (the time inside the host's calls in between, freeing the outputs,
## taken out; from the end of their creation when the signal came during
## it), and the time until the session had the error. The host's own time,
## creating and freeing 1.6 GB of outputs at K = 8e6, is in the last figure
## only. The host's calls are timed by bench/host_clock.c, preloaded into
## octave-cli with KALVEX_HOST_CLOCK naming its log; without it only the
## session's figure is given.
##
##   octave_batch_stop (PREFIX, LISTDIR, K, TRIALS)   the installed package
##   octave_batch_stop (MODULE_DIR, "", K, TRIALS)    a built module folder
function octave_batch_stop (where, listdir, K, trials)
  if (isempty (listdir))
    addpath (where);
  else
    pkg ("prefix", where, where);
    pkg ("local_list", fullfile (listdir, "local_packages"));
    pkg ("global_list", fullfile (listdir, "global_packages"));
    pkg load kalvex
  endif
  printf ("module: %s\n", which ("kalvex_batch"));
  clock_log = getenv ("KALVEX_HOST_CLOCK");
  if (isempty (clock_log))
    printf ("(no host clock: the module's own latency is not told from the host's)\n");
  endif
  P = repmat ([0.3 0.6 0.05 0.5 0 1 0.01], K, 1);
  A = 0.8;  B = 0.9;  C = 0.2;

  ## The helper sleeps as told, notes the time (bash's own clock, no
  ## process start in between) and sends SIGINT to this session.
  sent_file = [tempname(), ".sent"];
  helper = popen (sprintf (["bash -c 'while read d; do sleep \"$d\"; t=$EPOCHREALTIME; ", ...
                            "kill -INT %d; echo \"$t\" > %s; done'"], getpid (), sent_file), "w");
  old = getenv ("KALVEX_THREADS");
  unwind_protect
    Pbad = P;  Pbad(end, 6) = 2;
    check = Inf;
    for r = 1:3
      tic;
      try
        kalvex_batch (Pbad, A, B, C);
      catch
      end_try_catch
      check = min (check, toc);
    endfor
    printf ("K = %d rows of N = 1; checking them takes %.3f s\n", K, check);
    printf ("%-7s %-9s %9s %11s %11s\n", "threads", "phase", "sent s", "module ms", "session ms");
    for threads = {"1", "auto"}
      setenv ("KALVEX_THREADS", threads{1});
      forget (clock_log);
      t0 = time ();
      [o0, o1, o2, o3] = kalvex_batch (P, A, B, C);
      full = time () - t0;
      clear o0 o1 o2 o3
      created = full / 4;
      ev = host_calls (clock_log);
      if (! isempty (ev))
        created = max ([ev{2}(strcmp (ev{1}, "create_end")); t0]) - t0;
      endif
      printf ("%-7s %-9s %9.3f %11s %11s   (the whole call; outputs created by %.3f s)\n", ...
              threads{1}, "-", full, "-", "-", created);
      worst = [0 0];
      delays = [0.5 * check, linspace(created + 0.02, max (created + 0.02, 0.6 * full), trials)];
      for d = delays
        [phase, module, session, at] = trial (helper, sent_file, clock_log, d, P, A, B, C);
        printf ("%-7s %-9s %9.3f %11.1f %11.1f\n", threads{1}, phase, at, 1e3 * module, 1e3 * session);
        worst = max (worst, [module, session]);
      endfor
      printf ("%-7s %-9s %9s %11.1f %11.1f   (worst)\n", threads{1}, "", "", 1e3 * worst);
    endfor
  unwind_protect_cleanup
    setenv ("KALVEX_THREADS", old);
    pclose (helper);
    if (exist (sent_file, "file"))
      delete (sent_file);
    endif
  end_unwind_protect
endfunction

## One trial: SIGINT d seconds into the call.
function [phase, module, session, at] = trial (helper, sent_file, clock_log, d, P, A, B, C)
  if (exist (sent_file, "file"))
    delete (sent_file);
  endif
  forget (clock_log);
  fprintf (helper, "%.4f\n", d);
  fflush (helper);
  t0 = time ();
  try
    [o0, o1, o2, o3] = kalvex_batch (P, A, B, C);
    error ("octave_batch_stop: the batch ended before the signal (%.3f s in)", d);
  catch err
    caught = time ();
    if (! strcmp (err.identifier, "kalvex:interrupted"))
      rethrow (err);
    endif
  end_try_catch
  s = "";
  for k = 1:2000
    if (exist (sent_file, "file"))
      s = fileread (sent_file);
      if (any (s == "\n"))
        break;
      endif
    endif
    pause (0.005);
  endfor
  sent = str2double (strtrim (s));
  at = sent - t0;
  session = caught - sent;
  module = NaN;
  phase = "?";
  ev = host_calls (clock_log);
  if (isempty (ev))
    return;
  endif
  [what, t] = deal (ev{:});
  begin = min ([t(strcmp (what, "create_begin")); Inf]);
  done = max ([t(strcmp (what, "create_end")); -Inf]);
  from = sent;
  if (sent < begin)
    phase = "checking";
  elseif (sent <= done)
    phase = "creating";  # the host's: the module sees the signal after
    from = done;
  else
    phase = "running";
  endif
  raised = min ([t(strcmp (what, "error") & t >= from); Inf]);
  if (isfinite (raised))
    module = raised - from - host_time (what, t, from, raised);
  endif
endfunction

## Seconds spent in the host's calls between from and to.
function s = host_time (what, t, from, to)
  s = 0;
  for call = {"create", "destroy"}
    b = t(strcmp (what, [call{1}, "_begin"]));
    e = t(strcmp (what, [call{1}, "_end"]));
    n = min (numel (b), numel (e));
    s += sum (max (0, min (e(1:n), to) - max (b(1:n), from)));
  endfor
endfunction

function forget (clock_log)
  if (! isempty (clock_log) && exist (clock_log, "file"))
    delete (clock_log);
  endif
endfunction

## The host calls noted since the last forget: {names, times}, or {} when
## there is no host clock.
function ev = host_calls (clock_log)
  ev = {};
  if (isempty (clock_log) || ! exist (clock_log, "file"))
    return;
  endif
  fid = fopen (clock_log, "r");
  ev = textscan (fid, "%s %f");
  fclose (fid);
endfunction
