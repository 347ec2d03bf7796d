#include "html_entities.h"
