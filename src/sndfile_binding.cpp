#include "sndfile_binding.h"
