#include "update_feed.h"
