// The globals of the common header for every binary other than the program (the tests, the
// benchmarks, the fuzz targets); the program defines them in its driver unit.
#include "ostrel.h"

VerboseOutput vout;
AlgorithmicParameters algoParam;
