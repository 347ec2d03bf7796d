#include "tandrel_free.h"
namespace tandrel_free { int main(int, char**) { return 0; } }
