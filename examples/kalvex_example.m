% kalvex on a small example: five observations, taking the corrected path
% (m2 < 1). Run with kalvex on the path, e.g.
%   addpath('build/octave'); run('examples/kalvex_example.m')
% or, from the Octave package: pkg load kalvex; kalvex_example

P1 = 0.3;            % weight in the single and cross sums
P2 = 0.6;            % P2, P3, P4 form the factors m1 and m2
P3 = 0.05;
P4 = 0.5;
P5 = 0;              % accepted and ignored
N  = 5;              % observations to use
P7 = 0.01;           % enters out0 only
A = [0.8 1.3 0.6 1.1 0.9];
B = [0.9 2.0 0.5 1.5 1.0];
C = [0.2 -0.4 0.7 0.1 0.3];

q4 = P4 * P4;
m1 = (q4 + 1) * P3 + P2;
m2 = (q4 * P4 * P4 + 6 * q4 + 3) * (P3 * P3) + 2 * ((q4 + 1) * P3 * P2) + P2 * P2;
fprintf ('kalvex(P1, P2, P3, P4, P5, N, P7, A, B, C) with\n');
fprintf ('  P1 = %g, P2 = %g, P3 = %g, P4 = %g, P5 = %g, N = %g, P7 = %g\n', P1, P2, P3, P4, P5, N, P7);
fprintf ('  A = [%s]\n', strtrim (sprintf (' %g', A)));
fprintf ('  B = [%s]\n', strtrim (sprintf (' %g', B)));
fprintf ('  C = [%s]\n', strtrim (sprintf (' %g', C)));
fprintf ('  factors: m1 = %.10g, m2 = %.10g\n\n', m1, m2);

[out0, out1, out2, out3] = kalvex (P1, P2, P3, P4, P5, N, P7, A, B, C);

% Ten significant digits, then every digit of the double.
outs = {out0, out1, out2, out3};
for k = 1:numel (outs)
  v = outs{k};
  fprintf ('out%d, %d x %d:\n', k - 1, size (v, 1), size (v, 2));
  for j = 1:numel (v)
    fprintf ('  out%d[%2d] = %16.10g   (%.17g)\n', k - 1, j, v(j), v(j));
  end
end

% A call that breaks the contract is an error with an identifier, not a crash.
try
  kalvex (P1, P2, P3, P4, P5, N, P7, A(1:3), B, C);
catch err
  fprintf ('\nWith only three elements in A:\n  %s\n  %s\n', err.identifier, err.message);
end
