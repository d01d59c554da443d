/*
 * Entry point: returns whatever exit code the library's start-up produces.
 */
#include "lib.h"

int main() { return zembro_lib::run(); }
