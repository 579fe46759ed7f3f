#include "ostrel.h"

VerboseOutput vout;
AlgorithmicParameters algoParam;

int main() { return -1; }
