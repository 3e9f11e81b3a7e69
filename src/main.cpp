/*
 * Hands the command line to lumadoc::run, which never returns.
 */
#include "lib.hpp"

int main(int argc, char** argv) { lumadoc::run(argc, argv); }
