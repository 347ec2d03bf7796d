#include "feed_client.h"
