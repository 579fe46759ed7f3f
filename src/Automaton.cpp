#include "Automaton.h"
