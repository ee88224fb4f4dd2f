// The one place that names kalvex's version. CMake, the Octave package and
// build_kalvex read it from here.
#ifndef KALVEX_VERSION_H
#define KALVEX_VERSION_H

#define KALVEX_VERSION "1.1.0"

#endif
