#include "ContextTree.h"
