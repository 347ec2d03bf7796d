#include "update_checker.h"
