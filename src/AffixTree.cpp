#include "AffixTree.h"
