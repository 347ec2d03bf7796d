// The start script: runs the program and turns anything it leaves unhandled
// into a report on standard error and exit status 1.
#include "app/tandrel_free.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return tandrel_free::main(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "app_free: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "app_free: unexpected error\n";
    }
    return 1;
}
