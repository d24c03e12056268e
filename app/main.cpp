/*
 * Passes the command line to RunProgram, whose result becomes the exit status.
 */
#include "app/driver.h"

int main(int argc, char** argv) { return reclist::RunProgram(argc, argv); }
