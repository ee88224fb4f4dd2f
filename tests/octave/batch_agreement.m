## kalvex_batch against single calls of kalvex, bit for bit, on the modules
## first on the path: a generated batch with mixed counts (N <= 0, NaN and
## fractional among them), non-finite parameters, shared and per-column
## series, with one thread and with every thread the machine has. With
## eight outputs, its partials against single calls of kalvex_jacobian.
function batch_agreement ()
  rand ("state", 7);
  randn ("state", 7);
  K = 300;
  n = 40;
  P = [0.6 * rand(K, 1) - 0.3, 0.2 + 0.6 * rand(K, 1), 0.1 * rand(K, 1), rand(K, 1), ...
       100 * randn(K, 1), floor(44 * rand(K, 1)) - 3 + 0.5 * rand(K, 1), 0.05 * randn(K, 1)];
  P(P(:, 6) > n, 6) = n;
  P(3:7:end, 6) = NaN;
  P(5:11:end, 2) = NaN;
  P(4:13:end, 3) = Inf;
  A = 0.5 + rand (n, K);  A(2, 9) = Inf;  A(1, 10) = 0;
  B = [1 + rand(n - 1, 1); NaN];
  C = randn (n, K);  C(:, 12) = -0;
  [l0, l1, l2, l3] = deal (zeros (1, K), zeros (13, K), zeros (7, K), zeros (4, K));
  [j0, j1, j2, j3] = deal (zeros (1, 5, K), zeros (13, 5, K), zeros (7, 5, K), zeros (4, 5, K));
  for k = 1:K
    [l0(k), l1(:, k), l2(:, k), l3(:, k)] = kalvex (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), ...
                                                    P(k, 6), P(k, 7), A(:, k), B, C(:, k));
    [~, ~, ~, ~, j0(:, :, k), j1(:, :, k), j2(:, :, k), j3(:, :, k)] = ...
      kalvex_jacobian (P(k, 1), P(k, 2), P(k, 3), P(k, 4), P(k, 5), P(k, 6), P(k, 7), ...
                       A(:, k), B, C(:, k));
  endfor
  old = getenv ("KALVEX_THREADS");
  unwind_protect
    for threads = {"1", "auto"}
      setenv ("KALVEX_THREADS", threads{1});
      [b0, b1, b2, b3] = kalvex_batch (P, A, B, C);
      got = {b0, b1, b2, b3};
      want = {l0, l1, l2, l3};
      for j = 1:4
        same = strcmp (cellstr (num2hex (got{j}(:))), cellstr (num2hex (want{j}(:))));
        if (! all (same | (isnan (got{j}(:)) & isnan (want{j}(:)))))
          error ("kalvex_batch out%d differs from single calls of kalvex (KALVEX_THREADS=%s)",
                 j - 1, threads{1});
        endif
      endfor
      got = cell (1, 8);
      [got{:}] = kalvex_batch (P, A, B, C);
      want = [want, {j0, j1, j2, j3}];
      labels = {"out0", "out1", "out2", "out3", "d0", "d1", "d2", "d3"};
      for j = 1:8
        if (! isequal (size (got{j}), size (want{j}))
            || ! strcmp (num2hex (got{j}(:)), num2hex (want{j}(:))))
          error ("kalvex_batch with eight outputs: %s differs from single calls (KALVEX_THREADS=%s)",
                 labels{j}, threads{1});
        endif
      endfor
    endfor
  unwind_protect_cleanup
    setenv ("KALVEX_THREADS", old);
  end_unwind_protect
  printf ("kalvex_batch: %d rows agree with single calls of kalvex and of kalvex_jacobian\n", K);
endfunction
