/*
 * Passes the command line on; what tandrel_free::main returns becomes the exit status.
 */
#include "tandrel_free.h"
int main(int argc, char** argv) { return tandrel_free::main(argc, argv); }
