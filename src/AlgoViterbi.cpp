#include "AlgoViterbi.h"
