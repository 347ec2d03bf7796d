#include "animated_background.h"
