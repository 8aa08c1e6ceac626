/*
 * Hands the command line to ta::run(), which ends the process itself.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { ta::run(argc, argv); }
