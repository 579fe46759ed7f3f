#include "ostrel.h"

// The library reads these; the program defines them in its own unit.
VerboseOutput vout;
AlgorithmicParameters algoParam;
