/*
 * Passes the command line on and returns the resulting exit code.
 */
#include "lib.h"

int main(int argc, char** argv) { return nemla::process_entry(argc, argv); }
