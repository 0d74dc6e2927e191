// The host executable: everything happens in Run().
#include <exception>
#include <iostream>

#include "lib.h"

int main(int argc, char** argv) {
  try {
    return vetrio::Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "vetrio: " << error.what() << '\n';
    return 1;
  }
}
