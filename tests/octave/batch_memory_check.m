## batch_memory_check (MODULE_DIR)
## kalvex_batch out of memory in a real Octave session, the failure forced
## by an address-space limit (RLIMIT_AS, set on this octave-cli process with
## prlimit and lifted after each call). With room for the outputs and for
## less than the module's own list of the rows' counts, the error is
## kalvex:outOfMemory; with no room for the outputs, it is Octave's own.
## Either way the session goes on: the next calls, small and large, give
## the bits of the same calls before.
##
## Run with MALLOC_MMAP_THRESHOLD_ fixed (glibc): every large block is then
## mapped and unmapped by itself, so the address space in use is what the
## arrays take, and a limit set from /proc/self/status leaves the room it
## means to.
function batch_memory_check (module_dir)
  addpath (module_dir);
  if (system ("command -v prlimit >/dev/null") != 0)
    error ("batch_memory_check: prlimit (util-linux) not found");
  endif
  K = 2^21;
  P = repmat ([0.3 0.6 0.05 0.5 0 1 0.01], K, 1);
  P(2:2:end, 2) = 0.7;
  A = [0.8 1.3];  B = [0.9 2.0];  C = [0.2 -0.4];
  small = [0.3 0.6 0.05 0.5 0 5 0.01; 0.3 0.7 0.05 0.5 0 3 0.01];
  a = [0.8 1.3 0.6 1.1 0.9];
  want_small = cell (1, 4);
  [want_small{:}] = kalvex_batch (small, a, a, a);
  [want_big, o1] = kalvex_batch (P, A, B, C);
  want_big_o1 = o1(:, [1:3, end-2:end]);
  clear o1

  outputs = 8 * 25 * K;  # bytes of the four outputs, which Octave creates
  counts = 4 * K;        # bytes of the module's own list
  ours = 0;
  for margin = [-64, 1:7] * 2^20
    id = limited_call (outputs + margin, P, A, B, C);
    if (margin < 0)
      ## No room for the outputs: the host's own error, never the module's.
      if (strcmp (id, "kalvex:outOfMemory") || strcmp (id, "ok"))
        error ("batch_memory_check: without room for the outputs the call gave '%s'", id);
      endif
    elseif (strcmp (id, "kalvex:outOfMemory"))
      ours += 1;
    elseif (strcmp (id, "ok"))
      error ("batch_memory_check: the call succeeded with %d of the %d bytes its counts need", ...
             margin, counts);
    endif
    printf ("room for the outputs %+d MB: %s\n", margin / 2^20, id);
    session_goes_on (small, a, want_small, P, A, B, C, want_big, want_big_o1);
  endfor
  if (ours == 0)
    error ("batch_memory_check: no limit gave kalvex:outOfMemory");
  endif
  printf ("kalvex:outOfMemory at %d of 7 limits, the session usable after each\n", ours);
endfunction

## The identifier of the error of kalvex_batch (P, A, B, C) when the process
## may take `room` more bytes of address space than it holds now ("ok" when
## the call succeeds).
function id = limited_call (room, P, A, B, C)
  status = fileread ("/proc/self/status");
  held = 1024 * str2double (regexp (status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
  set_limit (sprintf ("%d:", held + room));
  try
    [o0, o1, o2, o3] = kalvex_batch (P, A, B, C);
    id = "ok";
  catch err
    id = err.identifier;
    if (isempty (id))
      id = err.message;
    endif
  end_try_catch
  set_limit ("unlimited:");
  clear o0 o1 o2 o3
endfunction

function set_limit (soft)
  if (system (sprintf ("prlimit --pid %d --as=%s", getpid (), soft)) != 0)
    error ("batch_memory_check: prlimit --as=%s failed", soft);
  endif
endfunction

function session_goes_on (small, a, want_small, P, A, B, C, want_big, want_big_o1)
  got = cell (1, 4);
  [got{:}] = kalvex_batch (small, a, a, a);
  for k = 1:4
    if (! isequal (typecast (got{k}(:), "uint64"), typecast (want_small{k}(:), "uint64")))
      error ("batch_memory_check: output %d of a small batch changed after the failure", k);
    endif
  endfor
  [o0, o1] = kalvex_batch (P, A, B, C);
  if (! isequal (typecast (o0(:), "uint64"), typecast (want_big(:), "uint64"))
      || ! isequal (typecast (reshape (o1(:, [1:3, end-2:end]), [], 1), "uint64"),
                    typecast (want_big_o1(:), "uint64")))
    error ("batch_memory_check: the large batch changed after the failure");
  endif
endfunction
