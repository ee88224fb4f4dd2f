## Runs every demo of a function with its figures hidden and writes each
## figure that holds a plot as a PNG file: OUTDIR/NAME-demo-K.png (K the
## demo's number; -K-F for the F-th figure of one demo). Works in octave-cli
## without a display (the gnuplot toolkit draws hidden figures as well).
## Returns the files written and everything the demos printed; a demo that
## fails is an error.
##
##   [FILES, TEXT] = demo_figures (NAME, OUTDIR)
function [files, text] = demo_figures (name, outdir)
  if (! isfolder (outdir))
    mkdir (outdir);
  endif
  warning ("off", "Octave:gnuplot-graphics", "local");
  visible = get (0, "defaultfigurevisible");
  set (0, "defaultfigurevisible", "off");
  close all;
  unwind_protect
    [~, idx] = test (name, "grabdemo");
    count = numel (idx) - 1;
    if (count < 1)
      error ("demo_figures: %s has no demo", name);
    endif
    files = {};
    text = "";
    for k = 1:count
      out = evalc (sprintf ("demo ('%s', %d)", name, k));
      text = [text, out];
      if (! isempty (regexp (out, sprintf ('%s example %d: failed', name, k), "once")))
        error ("demo_figures: demo %d of %s failed:\n%s", k, name, out);
      endif
      figs = sort (__go_figure_handles__ ());
      figs = figs(arrayfun (@(h) ! isempty (findobj (h, "type", "axes")), figs));
      for f = 1:numel (figs)
        if (numel (figs) == 1)
          file = fullfile (outdir, sprintf ("%s-demo-%d.png", name, k));
        else
          file = fullfile (outdir, sprintf ("%s-demo-%d-%d.png", name, k, f));
        endif
        print (figs(f), "-dpng", file);
        files{end+1} = file;
      endfor
      close all;
    endfor
  unwind_protect_cleanup
    set (0, "defaultfigurevisible", visible);
  end_unwind_protect
endfunction
