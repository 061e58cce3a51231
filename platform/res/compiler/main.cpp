/*
 * Hands the command line to res::rc::Main and returns its result as the process status.
 */
#include "ntxrc.h"

#include <iostream>

int main(int argc, char** argv) { return res::rc::Main(argc, argv, std::cout, std::cerr); }
